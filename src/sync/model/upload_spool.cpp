/*
 * Holds an upload body in an unnamed temporary file while it is received, counting the bytes
 * written and recording the first write failure. Callers append repeatedly, then call flush or
 * written to turn any recorded failure into a store error; append itself reports nothing. An
 * optional discard callback runs once, after the file is closed, when the spool is destroyed or
 * assigned over. Moves hand the callback over and leave the source with none.
 */
#include "sync/model/upload_spool.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/unnamed_temporary_file.h"

namespace feruna {

namespace {

constexpr std::string_view kWriteContext = "could not write sync server temporary bundle file";

}  // namespace

UploadSpool::UploadSpool(UniqueFd file, std::string name, std::string path, bool whole_body,
                         Discard discard)
    : file_(std::move(file)),
      name_(std::move(name)),
      path_(std::move(path)),
      whole_body_(whole_body),
      discard_(std::move(discard)) {}

UploadSpool::UploadSpool(UploadSpool&& other) noexcept
    : file_(std::move(other.file_)),
      name_(std::move(other.name_)),
      path_(std::move(other.path_)),
      whole_body_(other.whole_body_),
      discard_(std::exchange(other.discard_, nullptr)),
      size_(other.size_),
      failure_(other.failure_) {}

UploadSpool& UploadSpool::operator=(UploadSpool&& other) noexcept {
  if (this != &other) {
    // Releases this spool's own file and callback before taking the other's, so they are neither
    // leaked nor silently overwritten.
    discard();
    file_ = std::move(other.file_);
    name_ = std::move(other.name_);
    path_ = std::move(other.path_);
    whole_body_ = other.whole_body_;
    discard_ = std::exchange(other.discard_, nullptr);
    size_ = other.size_;
    failure_ = other.failure_;
  }
  return *this;
}

UploadSpool::~UploadSpool() { discard(); }

void UploadSpool::discard() {
  // Closed first, so that the removal finds no writer left.
  (void)file_.close_now();
  if (auto removal = std::exchange(discard_, nullptr)) removal();
}

Result<UploadSpool, SyncStoreError> UploadSpool::unnamed(bool whole_body) {
  const std::filesystem::path directory = temporary_directory();
  Result<UniqueFd, int> file = open_unnamed_file(directory, "feruna-upload-");
  if (!file) {
    return make_err(SyncStoreError::io_errno("could not create sync server upload spool file",
                                             directory.string(), file.error()));
  }
  // An empty name and no callback mean discard only closes the file. path_ holds the directory,
  // which later write errors then name.
  return UploadSpool(std::move(file).value(), {}, directory.string(), whole_body, nullptr);
}

void UploadSpool::append(std::string_view bytes) {
  while (!failure_ && !bytes.empty()) {
    const ssize_t count = ::write(file_.get(), bytes.data(), bytes.size());
    // An interrupted write is retried at once; any other failure ends the loop below.
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      // A write that returns zero sets no errno, so it is recorded as EIO. Once failure_ is set,
      // every later append does nothing.
      failure_ = count < 0 ? errno : EIO;
      return;
    }
    // A partial write advances the view and loops again. For example, 10 bytes with 4 written
    // leaves 6 for the next write.
    size_ += static_cast<uint64_t>(count);
    bytes.remove_prefix(static_cast<size_t>(count));
  }
}

Result<Unit, SyncStoreError> UploadSpool::written() const {
  if (failure_)
    return make_err(SyncStoreError::io_errno(std::string(kWriteContext), path_, *failure_));
  return Unit{};
}

Result<Unit, SyncStoreError> UploadSpool::flush() const {
  FERUNA_RETURN_IF_ERROR(written());
  // fsync runs only after the recorded-failure check, so a failed append is reported with its own
  // errno rather than fsync's.
  if (::fsync(file_.get()) != 0) {
    return make_err(SyncStoreError::io_errno(std::string(kWriteContext), path_, errno));
  }
  return Unit{};
}

}  // namespace feruna
