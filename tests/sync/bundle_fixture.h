#pragma once
// Test bundles built at test time by real ZIP producers (Python's zipfile or Info-ZIP zip),
// through tests/sync/make_bundle_zip.py.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "sync/model/sync_bundle.h"

namespace feruna::testing {

// A bundle of `bytes` with its correct hash.
inline SyncBundle bundle_of(std::string bytes, bool study_history = false) {
  const std::string hash = bundle_hash(bytes);
  return std::move(SyncBundle::create(std::move(bytes), hash, study_history)).value();
}

struct FixtureEntry {
  FixtureEntry(std::string entry_name, std::string entry_data, uint64_t times = 1,
               bool store = false)
      : name(std::move(entry_name)), data(std::move(entry_data)), repeat(times), stored(store) {}

  std::string name;  // ends in "/" for a directory
  std::string data;
  uint64_t repeat = 1;                        // the data is repeated this many times
  bool stored = false;                        // stored instead of deflated
  std::optional<std::string> raw_name;        // stored name bytes replacing `name` (same length)
  std::optional<std::string> local_name;      // the local header's name only (same length)
  std::optional<uint32_t> external_attr;      // Python producer: external attributes as stored
  std::optional<std::string> symlink_target;  // Info-ZIP producer: a symbolic link entry
  std::optional<uint32_t> declared_size;
  bool corrupt = false;                          // flip a byte in the middle of the stored data
  bool zip64 = false;                            // Python producers: ZIP64 extra fields forced
  std::optional<int64_t> compressed_size_delta;  // in local header and directory
  std::map<std::string, uint64_t> local_fields;  // the local header only
  std::map<std::string, uint64_t> descriptor_fields;  // the data descriptor only
  bool unlisted = false;                              // its directory record is left out
  std::string before;    // bytes inserted before its local header, offsets moved to match
  std::string sfx_stub;  // first entry: a stub before the archive, offsets fixed by `zip -A`
};

// The -Stream producers write to a pipe, so every entry has a data descriptor; InfoZipZip64
// is `zip -fz`.
enum class Producer { Python, PythonStream, InfoZip, InfoZipStream, InfoZipZip64 };

inline std::string producer_name(Producer producer) {
  switch (producer) {
    case Producer::Python:
      return "python";
    case Producer::PythonStream:
      return "python-stream";
    case Producer::InfoZip:
      return "infozip";
    case Producer::InfoZipStream:
      return "infozip-stream";
    case Producer::InfoZipZip64:
      return "infozip-zip64";
  }
  return "python";
}

inline std::string hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0x0F]);
  }
  return out;
}

inline std::string json_text(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

inline std::string json_fields(const std::map<std::string, uint64_t>& fields) {
  std::string out = "{";
  for (const auto& [field, value] : fields) {
    out += (out.size() > 1 ? "," : "") + json_text(field) + ":" + std::to_string(value);
  }
  return out + "}";
}

inline std::string archive_spec(const std::vector<FixtureEntry>& entries, Producer producer) {
  std::string spec = "{\"producer\":\"" + producer_name(producer) + "\",\"entries\":[";
  for (size_t i = 0; i < entries.size(); ++i) {
    const FixtureEntry& e = entries[i];
    if (i > 0) spec += ",";
    spec += "{\"name\":" + json_text(e.name) + ",\"data_hex\":\"" + hex(e.data) +
            "\",\"repeat\":" + std::to_string(e.repeat) + ",\"method\":\"" +
            (e.stored ? "stored" : "deflated") + "\"";
    if (e.raw_name) spec += ",\"raw_name_hex\":\"" + hex(*e.raw_name) + "\"";
    if (e.local_name) spec += ",\"local_name_hex\":\"" + hex(*e.local_name) + "\"";
    if (e.external_attr) spec += ",\"external_attr\":" + std::to_string(*e.external_attr);
    if (e.symlink_target) spec += ",\"symlink_target\":" + json_text(*e.symlink_target);
    if (e.declared_size) spec += ",\"declared_size\":" + std::to_string(*e.declared_size);
    if (e.corrupt) spec += ",\"corrupt\":true";
    if (e.zip64) spec += ",\"zip64\":true";
    if (e.compressed_size_delta) {
      spec += ",\"compressed_size_delta\":" + std::to_string(*e.compressed_size_delta);
    }
    if (!e.local_fields.empty()) spec += ",\"local_fields\":" + json_fields(e.local_fields);
    if (!e.descriptor_fields.empty()) {
      spec += ",\"descriptor_fields\":" + json_fields(e.descriptor_fields);
    }
    if (e.unlisted) spec += ",\"unlisted\":true";
    if (!e.before.empty()) spec += ",\"before_hex\":\"" + hex(e.before) + "\"";
    if (!e.sfx_stub.empty()) spec += ",\"sfx_stub_hex\":\"" + hex(e.sfx_stub) + "\"";
    spec += "}";
  }
  return spec + "]}";
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// A scratch directory removed again at the end of the scope.
class ScratchDir {
 public:
  ScratchDir() {
    char pattern[] = "/tmp/feruna-bundle-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    path_ = made ? made : "";
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Runs the producer once for all archives and returns their bytes in order; fails the test
// when it cannot.
inline std::vector<std::string> make_zips(const std::vector<std::vector<FixtureEntry>>& archives,
                                          Producer producer = Producer::Python) {
  ScratchDir dir;
  std::string spec = "{\"archives\":[";
  for (size_t i = 0; i < archives.size(); ++i) {
    spec += (i > 0 ? "," : "") + archive_spec(archives[i], producer);
  }
  spec += "]}";
  const std::string spec_path = dir.path() + "/spec.json";
  std::ofstream(spec_path, std::ios::binary) << spec;
  const std::string command = std::string("python3 '") + FERUNA_TESTS_DIR +
                              "/sync/make_bundle_zip.py' '" + dir.path() + "' < '" + spec_path +
                              "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::vector<std::string> zips;
  for (size_t i = 0; i < archives.size(); ++i) {
    zips.push_back(read_file(dir.path() + "/" + std::to_string(i) + ".zip"));
  }
  return zips;
}

// make_zips for archives of several producers, each producer run once; results in order.
inline std::vector<std::string> make_zips_of(
    const std::vector<std::pair<Producer, std::vector<FixtureEntry>>>& archives) {
  std::map<Producer, std::vector<std::vector<FixtureEntry>>> by_producer;
  for (const auto& [producer, entries] : archives) by_producer[producer].push_back(entries);
  std::map<Producer, std::vector<std::string>> made;
  for (const auto& [producer, group] : by_producer) made[producer] = make_zips(group, producer);
  std::map<Producer, size_t> next;
  std::vector<std::string> zips;
  for (const auto& [producer, entries] : archives) zips.push_back(made[producer][next[producer]++]);
  return zips;
}

inline std::string make_zip(const std::vector<FixtureEntry>& entries,
                            Producer producer = Producer::Python) {
  return make_zips({entries}, producer)[0];
}

}  // namespace feruna::testing
