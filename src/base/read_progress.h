#pragma once
// ReadProgress: how far a reader walking a large read-only view has got, told to whoever
// owns the view so that it can give back what lies behind the reader (a file mapping's
// resident pages, say). Telling it is never needed for correct bytes.

namespace feruna {

class ReadProgress {
 public:
  // The reader needs none of the view's bytes before `position`, a pointer into the view (or
  // just past its end: the reader is through), until it reports a lower position again. A
  // reader that starts over or jumps back just reads on; every byte stays readable. Readers
  // that work together report the lowest position any of them still needs. Thread-safe.
  virtual void passed(const char* position) = 0;

 protected:
  ~ReadProgress() = default;
};

// progress->passed(position), for readers whose view may have no one to tell (null).
inline void report_passed(ReadProgress* progress, const char* position) {
  if (progress != nullptr) progress->passed(position);
}

}  // namespace feruna
