#pragma once
// write_content_only_archive: the derivation engine. Writes the content-only archive of a
// study-history archive directly (local headers, DEFLATE data, central directory), with the
// file entries compressed in parallel and sent out in their archive order.

#include <cstdint>
#include <stop_token>
#include <string_view>

#include "base/read_progress.h"
#include "base/result.h"
#include "sync/bundle/derive_error.h"
#include "sync/bundle/level_one_deflate.h"

namespace feruna {

// Threads a derivation uses by default: one per core, at most 8, at least 1.
unsigned derivation_thread_count();

// Reads `source` (a study-history archive, which stays alive and unchanged meanwhile; a
// read-only view such as a memory map will do) and sends the content-only archive to `sink`
// in order. Root-level files whose name ends in ".reviews.sqlite3" are left out; every other
// entry keeps its name and order, files DEFLATE level 1 (see LevelOneDeflate). `threads`
// workers compress ahead of the writer; with 0, or when no thread can be started, the
// calling thread does all of it. The bytes do not depend on `threads` or on timing. At most
// a few entries' data is held at a time, never the whole archive. On failure the sink may
// have received part of the archive.
// Errors: Archive (the reader's text, or "derived archive would need ZIP64"), Io (the
// reader's text for damaged data, or "bundle entry data does not match its declared size:
// {name}"); the first in archive order wins. `progress` (when given) learns how far the
// source has been read: its local records as they are listed, then the end of each entry
// written, then the source's end. Once `stop` is requested (by the sink, say, when its
// reader is gone) the sink gets no further piece, no further entry is started and the call
// fails with Stopped "derivation stopped" once the workers have finished the entries they
// hold; a failure met before the stop wins.
Result<Unit, DeriveError> write_content_only_archive(std::string_view source, unsigned threads,
                                                     const ArchiveSink& sink,
                                                     ReadProgress* progress = nullptr,
                                                     std::stop_token stop = {});

}  // namespace feruna
