/*
 * Checks an uploaded bundle archive held in memory and builds its DeckMetadata. validate_view
 * limits the byte size and entry count, checking the declared count before opening. list_entries
 * then checks each entry's name, form, uniqueness and running expanded size, requires one root
 * deck file, and compares the local records with the central directory. classify_entries sorts the
 * remaining entries, and check_files_are_not_directories rejects path clashes. Only then does
 * read_metadata decompress the deck file and the audio manifests. Progress is reported as pointers
 * into the view, ending at its end.
 */
#include "sync/bundle/bundle_validation.h"

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/read_progress.h"
#include "base/result.h"
#include "base/unicode_text.h"
#include "deck_format/deck_file_parser.h"
#include "sync/bundle/bundle_entry_path.h"
#include "sync/bundle/zip_local_records.h"
#include "sync/bundle/zip_raw_directory.h"
#include "sync/bundle/zip_reader.h"

namespace feruna {
namespace {

// Stands for an absent limit. The expanded size saturates at this value instead of wrapping.
constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();

// One accepted entry: its stored name after NUL restoring, its normalized components, its reader
// index, and whether the stored name ends in "/".
struct RecordedEntry {
  std::string name;
  std::vector<std::string> components;
  uint64_t index = 0;
  bool directory = false;
};

struct Listing {
  std::vector<RecordedEntry> entries;
  size_t deck = 0;  // position in `entries` of the root deck file
};

// Sets keep the audio paths and the lowercased formats unique and sorted. The metadata therefore
// gets its formats in sorted order.
struct Contents {
  bool review_database = false;
  std::vector<uint64_t> manifests;    // entry indexes, in archive order
  std::set<std::string> audio_paths;  // relative to the sidecar directory
  std::set<std::string> formats;
};

UploadRejection invalid(std::string message) {
  return UploadRejection::invalid_bundle(std::move(message));
}

// Only the ASCII letters A to Z fold to lower case. Any other byte, including a UTF-8 byte, must
// match exactly.
bool equals_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Text after the last ".", unless that "." is the first character.
std::string_view extension_of(std::string_view name) {
  // ".hidden" and "name" give an empty extension, and "a.b.MP3" gives "MP3".
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// With {"deck", "audio", "a.mp3"} and from = 1 the result is "audio/a.mp3". From 0 it gives the
// normalized path that the duplicate and clash checks compare.
std::string join_components(const std::vector<std::string>& components, size_t from) {
  std::string joined;
  for (size_t i = from; i < components.size(); ++i) {
    if (i > from) joined.push_back('/');
    joined.append(components[i]);
  }
  return joined;
}

bool is_root_deck_file(const RecordedEntry& entry) {
  // Only a single-component path counts, so "x/d.feruna-deck" is not a root deck. The extension
  // matches in any letter case.
  return entry.components.size() == 1 &&
         equals_ascii_ci(extension_of(entry.components[0]), "feruna-deck");
}

// libzip shows a NUL inside a stored name as a space; the directory's own bytes reveal it.
void restore_nul_bytes(std::string& name, std::string_view raw_name) {
  // The raw name replaces the reader's only when the two have equal length and the raw name, with
  // each NUL turned into a space, equals it exactly. For example, raw "a\0b" against "a b" gives
  // "a\0b", which check_bundle_entry_name then rejects.
  if (raw_name.size() != name.size() || raw_name == name) return;
  std::string spaced(raw_name);
  for (char& c : spaced) c = c == '\0' ? ' ' : c;
  if (spaced == name) name = raw_name;
}

// What an unpacking tool would make of the entry beyond its name: a link or device from its
// Unix mode, or a different path from its local header, which tools may read instead.
Result<Unit, UploadRejection> check_entry_form(std::string_view bytes, const ZipCentralEntry& raw,
                                               const std::string& name) {
  // The upper 16 bits of the external attributes carry a Unix mode. A zero type, meaning no mode,
  // passes, as do regular files and directories.
  const uint32_t type = (raw.external_attributes >> 16) & S_IFMT;
  if (type != 0 && type != S_IFREG && type != S_IFDIR) {
    return make_err(
        invalid("bundle entry is not a regular file or directory: " + utf8_lossy(name)));
  }
  // The central and local names must match byte for byte.
  if (zip_local_name(bytes, raw.local_header_offset) != raw.name) {
    return make_err(
        invalid("bundle entry has a different name in its local header: " + utf8_lossy(name)));
  }
  return Unit{};
}

// Reads, checks and records one directory entry; updates the running expanded size.
Result<Unit, UploadRejection> record_entry(const ZipReader& reader, std::string_view bytes,
                                           uint64_t index, const ZipCentralEntry& raw,
                                           uint64_t expanded_limit, uint64_t& expanded,
                                           std::unordered_set<std::string>& paths,
                                           std::vector<RecordedEntry>& entries) {
  // A reader error becomes InvalidBundle carrying the reader's text.
  FERUNA_TRY_MAP(auto stored, reader.entry(index), invalid);
  restore_nul_bytes(stored.name, raw.name);
  FERUNA_TRY_MAP(auto components, check_bundle_entry_name(stored.name), invalid);
  RecordedEntry entry{
      stored.name, {components.begin(), components.end()}, index, stored.name.back() == '/'};
  // Duplicates are judged on normalized paths, so "a/b" and "a//b/" collide.
  if (!paths.insert(join_components(entry.components, 0)).second) {
    return make_err(invalid("duplicate bundle entry: " + utf8_lossy(stored.name)));
  }
  // Runs after the name and duplicate checks, so those messages take precedence.
  if (auto form = check_entry_form(bytes, raw, stored.name); !form) return form;
  // Saturating add: a sum past the uint64 range stays at kNoLimit. kNoLimit exceeds any finite
  // limit, and it is not greater than an absent limit.
  expanded = stored.size > kNoLimit - expanded ? kNoLimit : expanded + stored.size;
  if (expanded > expanded_limit) {
    return make_err(UploadRejection::quota_exceeded("bundle expands to more than " +
                                                    std::to_string(expanded_limit) + " bytes"));
  }
  // Pushed only on success, so the caller's entries.back() is this entry.
  entries.push_back(std::move(entry));
  return Unit{};
}

// Where an unpacker that reads local records in file order would see other entries than
// the directory lists.
std::string record_mismatch_text(const ZipRecordMismatch& mismatch,
                                 const ZipCentralDirectory& directory) {
  // The name is empty when the mismatch names no entry.
  const std::string name =
      mismatch.entry ? utf8_lossy(directory.entries[*mismatch.entry].name) : std::string();
  const auto differs = [&name](std::string_view field, std::string_view place) {
    return "bundle entry has " + std::string(field) + " in its " + std::string(place) + ": " + name;
  };
  switch (mismatch.fault) {
    case ZipRecordFault::UnlistedDataBefore:
      return "bundle has unlisted data before entry: " + name;
    case ZipRecordFault::UnlistedDataAtEnd:
      return "bundle has unlisted data before its directory";
    case ZipRecordFault::OverlapsPrevious:
      return "bundle entry overlaps the entry before it: " + name;
    case ZipRecordFault::OverlapsDirectory:
      return "bundle entry overlaps the directory: " + name;
    case ZipRecordFault::LocalName:
      return differs("a different name", "local header");
    case ZipRecordFault::LocalFlags:
      return differs("different flags", "local header");
    case ZipRecordFault::LocalMethod:
      return differs("a different compression method", "local header");
    case ZipRecordFault::LocalCrc32:
      return differs("a different CRC-32", "local header");
    case ZipRecordFault::LocalCompressedSize:
      return differs("a different compressed size", "local header");
    case ZipRecordFault::LocalUncompressedSize:
      return differs("a different uncompressed size", "local header");
    case ZipRecordFault::DescriptorCrc32:
      return differs("a different CRC-32", "data descriptor");
    case ZipRecordFault::DescriptorCompressedSize:
      return differs("a different compressed size", "data descriptor");
    case ZipRecordFault::DescriptorUncompressedSize:
      return differs("a different uncompressed size", "data descriptor");
  }
  // Reached only for a fault value outside the cases above.
  return {};
}

// A position in `bytes`, clamped to its end.
const char* position_in(std::string_view bytes, uint64_t offset) {
  // Directory offsets can point past the view. Clamping keeps the pointer within it.
  return bytes.data() + std::min<uint64_t>(offset, bytes.size());
}

Result<Listing, UploadRejection> list_entries(const ZipReader& reader, std::string_view bytes,
                                              uint64_t expanded_limit, ReadProgress* progress) {
  // Every entry's raw records are checked, so a directory that cannot be walked the way
  // the reader walked it is refused rather than half checked.
  const auto directory = zip_central_directory(bytes);
  // The count must match, because directory->entries[index] is read in step with the reader's
  // index.
  if (!directory || directory->entries.size() != reader.entry_count()) {
    return make_err(invalid("bundle directory does not match its entries"));
  }
  Listing listing;
  std::unordered_set<std::string> paths;
  uint64_t expanded = 0;
  bool found_deck = false;
  for (uint64_t index = 0; index < reader.entry_count(); ++index) {
    const ZipCentralEntry& raw = directory->entries[index];
    FERUNA_RETURN_IF_ERROR(
        record_entry(reader, bytes, index, raw, expanded_limit, expanded, paths, listing.entries));
    // Progress moves to each entry's local header offset as the directory lists it.
    report_passed(progress, position_in(bytes, raw.local_header_offset));
    const RecordedEntry& entry = listing.entries.back();
    if (!is_root_deck_file(entry)) continue;
    // A directory named like a deck file fails here, before the check for a second deck.
    if (entry.directory) return make_err(invalid("deck bundle entry is a directory"));
    if (found_deck) return make_err(invalid("bundle contains more than one root deck file"));
    found_deck = true;
    // Records the deck's position in entries, which validate_view and classify_entries use.
    listing.deck = listing.entries.size() - 1;
  }
  // The record walk runs only after every entry passed, so name and size faults are reported
  // first.
  if (const auto mismatch = find_zip_record_mismatch(bytes, *directory, progress)) {
    return make_err(invalid(record_mismatch_text(*mismatch, *directory)));
  }
  // Checked after the record walk, so a bundle with both faults gets the record message.
  if (!found_deck) return make_err(invalid("bundle does not contain a root .feruna-deck file"));
  return listing;
}

// Sorts every entry other than the deck file into review database, manifest or audio file.
Result<Contents, UploadRejection> classify_entries(const Listing& listing, std::string_view stem) {
  // With stem "spanish", only a root entry named exactly "spanish.reviews.sqlite3" counts.
  const std::string review_database = std::string(stem) + ".reviews.sqlite3";
  Contents contents;
  for (size_t i = 0; i < listing.entries.size(); ++i) {
    const RecordedEntry& entry = listing.entries[i];
    if (i == listing.deck) continue;
    const auto& components = entry.components;
    if (components.size() == 1 && components[0] == review_database) {
      if (entry.directory) return make_err(invalid("review database bundle entry is a directory"));
      contents.review_database = true;
      continue;
    }
    const std::string unexpected = "unexpected bundle entry: " + utf8_lossy(entry.name);
    // Every other entry must start with a component equal to the stem, compared with case.
    if (components[0] != stem) return make_err(invalid(unexpected));
    // Directories under the stem need no further check.
    if (entry.directory) continue;
    // A file whose whole path is the stem.
    if (components.size() == 1) {
      return make_err(invalid("sidecar root must be a directory: " + utf8_lossy(entry.name)));
    }
    const std::string_view file_name = components.back();
    // A manifest may sit at any depth under the stem, and its name matches in any case. Its index
    // is kept so count_managed can read it.
    if (equals_ascii_ci(file_name, "audio-manifest.tsv")) {
      contents.manifests.push_back(entry.index);
      continue;
    }
    std::string format(extension_of(file_name));
    // Lowercased, so "a.MP3" and "a.mp3" both add the format "mp3".
    for (char& c : format) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    if (format != "mp3" && format != "wav" && format != "opus")
      return make_err(invalid(unexpected));
    contents.formats.insert(std::move(format));
    // Audio paths drop the stem, so "spanish/audio/a.mp3" is stored as "audio/a.mp3".
    contents.audio_paths.insert(join_components(components, 1));
  }
  return contents;
}

// A file whose path is also the start of another entry's path would have to be unpacked as
// both a file and a directory.
Result<Unit, UploadRejection> check_files_are_not_directories(const Listing& listing) {
  // Normalized paths of the non-directory entries, pointing to their entries for the message.
  std::map<std::string, const RecordedEntry*> files;
  for (const RecordedEntry& entry : listing.entries) {
    if (!entry.directory) files.emplace(join_components(entry.components, 0), &entry);
  }
  for (const RecordedEntry& entry : listing.entries) {
    std::string prefix;
    // Each proper prefix of each path is looked up. A file "s/a" next to "s/a/b.mp3" makes prefix
    // "s/a" match, and the message names the file.
    for (size_t i = 0; i + 1 < entry.components.size(); ++i) {
      if (i > 0) prefix.push_back('/');
      prefix.append(entry.components[i]);
      if (const auto file = files.find(prefix); file != files.end()) {
        return make_err(invalid("bundle entry is both a file and a directory: " +
                                utf8_lossy(file->second->name)));
      }
    }
  }
  return Unit{};
}

Result<std::string, UploadRejection> read_deck_text(const ZipReader& reader, uint64_t index,
                                                    uint64_t limit) {
  FERUNA_TRY_MAP(auto stored, reader.entry(index), invalid);
  // The declared size is tested before any decompression.
  if (stored.size > limit) {
    return make_err(UploadRejection::quota_exceeded("deck file is " + std::to_string(stored.size) +
                                                    " bytes, limit is " + std::to_string(limit) +
                                                    " bytes"));
  }
  // Reading one byte past the limit is enough to show that the real data exceeds it. With no limit
  // the cap stays kNoLimit so the addition cannot wrap.
  FERUNA_TRY_MAP(auto data, reader.read(index, limit == kNoLimit ? limit : limit + 1), invalid);
  if (data.size() > limit) {
    return make_err(UploadRejection::quota_exceeded("deck file expands beyond " +
                                                    std::to_string(limit) + " bytes"));
  }
  // The deck text must be UTF-8 before it is parsed.
  if (!is_valid_utf8(data)) return make_err(invalid("stream did not contain valid UTF-8"));
  return data;
}

// First columns of the manifest's lines that can name an audio file.
void collect_listed_paths(std::string_view text, std::set<std::string>& listed) {
  // Lines are split on "\n", and lines with no tab are skipped. The first column is trimmed, and
  // it is ignored when empty or equal to "version". "audio/a.mp3\tx" lists "audio/a.mp3".
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    // When end equals the text size, start passes it and the loop ends.
    start = end + 1;
    const size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    const std::string_view first = trim_unicode(line.substr(0, tab));
    if (!first.empty() && first != "version") listed.emplace(first);
  }
}

// Counts the audio paths listed in any manifest. A manifest that cannot be read, or whose
// data is longer than it declares, is skipped.
uint64_t count_managed(const ZipReader& reader, const Contents& contents) {
  // One set for all manifests, so a path listed twice counts once.
  std::set<std::string> listed;
  for (uint64_t index : contents.manifests) {
    auto stored = reader.entry(index);
    if (!stored) continue;
    // Same trick as the deck read: one byte over the declared size reveals data longer than
    // declared.
    auto data = reader.read(index, stored->size == kNoLimit ? kNoLimit : stored->size + 1);
    if (!data || data->size() > stored->size) continue;
    // Lossy decoding lets a manifest with invalid UTF-8 still be parsed.
    collect_listed_paths(utf8_lossy(*data), listed);
  }
  uint64_t managed = 0;
  // Counts the audio files present in the bundle that some manifest lists. Listed paths with no
  // file add nothing.
  for (const std::string& path : contents.audio_paths) managed += listed.count(path);
  return managed;
}

// Reads and parses the deck file, then builds the metadata.
Result<DeckMetadata, UploadRejection> read_metadata(const ZipReader& reader, uint64_t deck_index,
                                                    const std::string& stem,
                                                    const Contents& contents,
                                                    const SyncLimits& limits) {
  FERUNA_TRY(auto text,
             read_deck_text(reader, deck_index, limits.max_deck_file_bytes.value_or(kNoLimit)));
  auto document = parse_deck_file(text);
  if (!document) return make_err(invalid("deck file is invalid: " + document.error().message()));
  std::optional<std::string> title;
  // The title stays empty when the deck's metadata has no "title" value.
  if (auto value = document->metadata_value("title")) title = std::string(*value);
  // Takes the datum count from the parsed deck, the audio file count, the managed count, and the
  // formats in sorted order.
  auto metadata = DeckMetadata::create(
      std::move(title), stem, document->datums.size(), contents.audio_paths.size(),
      count_managed(reader, contents),
      std::vector<std::string>(contents.formats.begin(), contents.formats.end()));
  // A create failure becomes InvalidBundle with its own message.
  if (!metadata) return make_err(invalid(metadata.error().message()));
  return std::move(metadata).value();
}

Result<DeckMetadata, UploadRejection> validate_view(std::string_view bytes,
                                                    bool includes_review_database,
                                                    const SyncLimits& limits,
                                                    ReadProgress* progress) {
  const uint64_t max_bytes = limits.max_bundle_bytes.value_or(kNoLimit);
  // The view's byte length is tested before any parsing.
  if (bytes.size() > max_bytes) {
    return make_err(UploadRejection::quota_exceeded("bundle is " + std::to_string(bytes.size()) +
                                                    " bytes, limit is " +
                                                    std::to_string(max_bytes) + " bytes"));
  }
  const uint64_t max_entries = limits.max_bundle_entries.value_or(kNoLimit);
  const auto too_many_entries = [max_entries](uint64_t count) {
    return UploadRejection::quota_exceeded("bundle contains " + std::to_string(count) +
                                           " entries, limit is " + std::to_string(max_entries));
  };
  // libzip reads the whole central directory on open; a small archive declaring millions of
  // tiny entries would cost gigabytes there, so the declared count is checked first.
  const auto declared = zip_declared_entry_count(bytes);
  // If no declared count can be read, the reader's count after opening is the only check.
  if (declared && *declared > max_entries) return make_err(too_many_entries(*declared));
  auto reader = ZipReader::open(bytes);
  if (!reader) return make_err(invalid("bundle is not a zip file: " + reader.error()));
  // The count the reader reports is checked against the limit too.
  if (reader->entry_count() > max_entries) return make_err(too_many_entries(reader->entry_count()));
  FERUNA_TRY(
      auto listing,
      list_entries(*reader, bytes, limits.max_bundle_expanded_bytes.value_or(kNoLimit), progress));
  // listing.deck is valid because list_entries fails without a deck.
  const RecordedEntry& deck = listing.entries[listing.deck];
  const std::string_view deck_name = deck.components[0];
  // The stem is the deck name before its last ".". "Spanish.Verbs.feruna-deck" gives
  // "Spanish.Verbs".
  const std::string stem(deck_name.substr(0, deck_name.rfind('.')));
  FERUNA_TRY(auto contents, classify_entries(listing, stem));
  // Whether the review database is required or forbidden depends on the bundle kind. The check
  // runs after classification, so unexpected entries are reported first.
  if (includes_review_database && !contents.review_database) {
    return make_err(
        invalid("study-history bundle does not contain the expected root review database"));
  }
  if (!includes_review_database && contents.review_database) {
    return make_err(invalid("content-only bundle contains a review database"));
  }
  // Runs before read_metadata, so decompression happens only after every name-level check passes.
  FERUNA_RETURN_IF_ERROR(check_files_are_not_directories(listing));
  return read_metadata(*reader, deck.index, stem, contents, limits);
}

}  // namespace

Result<DeckMetadata, UploadRejection> validate_bundle(const SyncBundle& bundle,
                                                      const SyncLimits& limits) {
  // Forwards with no progress receiver.
  return validate_bundle(bundle.bytes(), bundle.includes_review_database(), limits);
}

Result<DeckMetadata, UploadRejection> validate_bundle(std::string_view bytes,
                                                      bool includes_review_database,
                                                      const SyncLimits& limits,
                                                      ReadProgress* progress) {
  auto metadata = validate_view(bytes, includes_review_database, limits, progress);
  // Reports the view's end on success or failure, after validation returns.
  report_passed(progress, bytes.data() + bytes.size());
  return metadata;
}

}  // namespace feruna
