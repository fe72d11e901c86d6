// The stored archive's bytes: an archive that fits the classic ZIP fields keeps the bytes it
// always had, and one past them gets exactly the ZIP64 records its sizes, offsets or count
// need, read back by Python's zipfile, Info-ZIP's unzip and (where installed) libarchive's
// bsdtar. The large archives are written sparse, so they cost CPU time but little disk.

#include "sync/bundle/stored_zip_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "support/temp_dir.h"

namespace feruna {
namespace {

std::string from_hex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// What this writer wrote for the entries below before it knew ZIP64.
const std::string kClassicGolden = from_hex(
    "504b03041400000000000000210046a3e87408000000080000000c0000006163636f756e742e6a736f6e7b2261223a"
    "31"
    "7d0a504b03041400000800000000210095e574b41b0000001b000000120000006465636b732f636166c3a92e62756e"
    "64"
    "6c65504b20666972737420736c696365207365636f6e6420736c696365504b03041400000000000000210000000000"
    "00"
    "0000000000000005000000656d707479504b010214031400000000000000210046a3e87408000000080000000c0000"
    "00"
    "0000000000000000a481000000006163636f756e742e6a736f6e504b010214031400000800000000210095e574b41b"
    "00"
    "00001b000000120000000000000000000000a481320000006465636b732f636166c3a92e62756e646c65504b010214"
    "03"
    "14000000000000002100000000000000000000000000050000000000000000000000a4817d000000656d707479504b"
    "05"
    "060000000003000300ad000000a00000000000");

ZipByteSink string_sink(std::string& out) {
  return [&out](std::string_view bytes) -> Result<Unit, std::string> {
    out += bytes;
    return Unit{};
  };
}

TEST(StoredZipWriter, ClassicArchiveKeepsItsBytes) {
  std::string out;
  StoredZipWriter zip(string_sink(out));
  ASSERT_TRUE(zip.add("account.json", "{\"a\":1}\n").ok());
  const std::string name = "decks/caf\xc3\xa9.bundle";
  const std::string first = "PK first slice ";
  const std::string second = "second slice";
  ASSERT_TRUE(zip.begin_entry(name, 27, zip_crc32(zip_crc32(0, first), second)).ok());
  ASSERT_TRUE(zip.append(first).ok());
  ASSERT_TRUE(zip.append(second).ok());
  ASSERT_TRUE(zip.end_entry().ok());
  ASSERT_TRUE(zip.add("empty", "").ok());
  EXPECT_EQ(zip.finish().value(), kClassicGolden.size());
  EXPECT_EQ(out, kClassicGolden);
  EXPECT_EQ(stored_zip_length({{"account.json", 8}, {name, 27}, {"empty", 0}}),
            kClassicGolden.size());
}

TEST(StoredZipWriter, EntryMustHoldWhatItDeclared) {
  const uint32_t crc = zip_crc32(0, "bundle");
  struct Case {
    std::string name;
    uint64_t size;
    uint32_t crc;
    std::vector<std::string> pieces;
  };
  const std::vector<Case> cases = {
      {"fewer bytes", 6, crc, {"bund"}},
      {"more bytes", 6, crc, {"bundle", "!"}},
      {"other bytes", 6, crc, {"bundlx"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    StoredZipWriter zip(string_sink(out));
    ASSERT_TRUE(zip.begin_entry("a", c.size, c.crc).ok());
    Result<Unit, std::string> done = Unit{};
    for (const std::string& piece : c.pieces) {
      if (done) done = zip.append(piece);
    }
    if (done) done = zip.end_entry();
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error(), "export archive entry a does not hold the 6 bytes of CRC-32 " +
                                std::to_string(crc) + " it declared");
  }
}

bool all_zeros(std::string_view bytes) {
  static const std::string zeros(size_t{1} << 16, '\0');
  for (; !bytes.empty(); bytes.remove_prefix(std::min(bytes.size(), zeros.size()))) {
    if (std::memcmp(bytes.data(), zeros.data(), std::min(bytes.size(), zeros.size())) != 0) {
      return false;
    }
  }
  return true;
}

// A sink into a file that skips runs of zeros, leaving holes: the large archives are mostly
// zeros and need no disk for them.
class SparseFile {
 public:
  explicit SparseFile(const std::string& path)
      : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) {}

  ZipByteSink sink() {
    return [this](std::string_view bytes) -> Result<Unit, std::string> {
      if (!all_zeros(bytes)) {
        if (::pwrite(fd_.get(), bytes.data(), bytes.size(), static_cast<off_t>(offset_)) !=
            static_cast<ssize_t>(bytes.size())) {
          return make_err(std::string("short write"));
        }
      }
      offset_ += bytes.size();
      return Unit{};
    };
  }
  bool close() { return ::ftruncate(fd_.get(), static_cast<off_t>(offset_)) == 0; }

 private:
  UniqueFd fd_;
  uint64_t offset_ = 0;
};

struct Entry {
  std::string name;
  uint64_t zeros;  // the entry holds this many zero bytes
};

// Writes entries of zeros; returns the archive's size.
uint64_t write_zeros(const std::string& path, const std::vector<Entry>& entries) {
  SparseFile file(path);
  StoredZipWriter zip(file.sink());
  const std::string block(size_t{1} << 22, '\0');
  for (const Entry& entry : entries) {
    uint32_t crc = 0;
    for (uint64_t left = entry.zeros; left > 0;) {
      const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
      crc = zip_crc32(crc, std::string_view(block).substr(0, piece));
      left -= piece;
    }
    EXPECT_TRUE(zip.begin_entry(entry.name, entry.zeros, crc).ok());
    for (uint64_t left = entry.zeros; left > 0;) {
      const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
      EXPECT_TRUE(zip.append(std::string_view(block).substr(0, piece)).ok());
      left -= piece;
    }
    EXPECT_TRUE(zip.end_entry().ok());
  }
  const uint64_t size = zip.finish().value();
  EXPECT_TRUE(file.close());
  return size;
}

// Whether `command` exits with status 0; its output goes to the test log on failure.
std::pair<bool, std::string> run(const std::string& command) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return {false, ""};
  char buffer[4096];
  std::string output;
  size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  return {pclose(pipe) == 0, output};
}

uint64_t le(const std::string& bytes, uint64_t at, int width) {
  uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(bytes.at(at + static_cast<uint64_t>(i)));
  }
  return value;
}

std::string read_at(const std::string& path, uint64_t offset, size_t size) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::string out(size, '\0');
  in.read(out.data(), static_cast<std::streamsize>(size));
  out.resize(static_cast<size_t>(in.gcount()));
  return out;
}

// Where the archive uses ZIP64: its end records, and each entry's extra fields as the local
// header and the central record give their lengths.
struct Zip64Use {
  bool end = false;
  std::vector<uint64_t> local_extra;
  std::vector<uint64_t> central_extra;
  bool operator==(const Zip64Use&) const = default;
};

Zip64Use zip64_use(const std::string& path, uint64_t size) {
  Zip64Use use;
  const std::string tail = read_at(path, size - 42, 42);
  use.end = le(tail, 0, 4) == 0x07064b50;
  const uint64_t count = use.end ? le(read_at(path, le(tail, 8, 8), 56), 32, 8) : le(tail, 30, 2);
  uint64_t at = use.end ? le(read_at(path, le(tail, 8, 8), 56), 48, 8) : le(tail, 36, 4);
  for (uint64_t entry = 0; entry < count; ++entry) {
    const std::string record = read_at(path, at, 46);
    const uint64_t extra = le(record, 30, 2);
    use.central_extra.push_back(extra);
    uint64_t offset = le(record, 42, 4);
    if (offset == 0xFFFFFFFFu) {
      const std::string field = read_at(path, at + 46 + le(record, 28, 2), extra);
      offset = le(field, extra - 8, 8);  // the offset is the last value present
    }
    use.local_extra.push_back(le(read_at(path, offset, 30), 28, 2));
    at += 46 + le(record, 28, 2) + extra;
  }
  return use;
}

// Each reader lists the entries, with their sizes, and checks every CRC-32.
void expect_readers_agree(const std::string& path, const std::vector<Entry>& entries) {
  std::string listing;
  for (const Entry& entry : entries) {
    listing += entry.name + " " + std::to_string(entry.zeros) + "\n";
  }
  const auto python = run(std::string(FERUNA_PYTHON) +
                          " -c 'import sys, zipfile\n"
                          "z = zipfile.ZipFile(sys.argv[1])\n"
                          "assert z.testzip() is None\n"
                          "for i in z.infolist(): print(i.filename, i.file_size)' '" +
                          path + "'");
  EXPECT_TRUE(python.first) << python.second;
  EXPECT_EQ(python.second, listing);
  const auto unzip = run("unzip -tqq '" + path + "'");
  EXPECT_TRUE(unzip.first) << unzip.second;
  if (run("command -v bsdtar").first) {
    // Every entry extracted and its CRC-32 checked; its listing gives the sizes.
    const auto extracted = run("bsdtar -xOf '" + path + "' > /dev/null");
    EXPECT_TRUE(extracted.first) << extracted.second;
    const auto listed = run("bsdtar -tvf '" + path + "' | awk '{print $9, $5}'");
    EXPECT_EQ(listed.second, listing);
  } else {
    std::fprintf(stderr, "bsdtar is not installed: libarchive does not read this archive\n");
  }
}

constexpr uint64_t kMaxField = 0xFFFFFFFEu;

// Archives around the 4 GiB line: what the classic fields hold stays classic, even past
// 4 GiB in all, and one byte more brings exactly the ZIP64 record that needs it.
TEST(StoredZipWriter, Zip64RecordsExactlyWhereNeeded) {
  const testing_support::TempDir directory;
  const std::string path = (directory.path() / "large.zip").string();
  struct Case {
    std::string name;
    std::vector<Entry> entries;
    Zip64Use use;
    bool read;  // by the outside readers too
  };
  const std::vector<Case> cases = {
      // The directory starts at the last offset its classic field holds.
      {"directory at the classic limit", {{"a", kMaxField - 31}}, {false, {0}, {0}}, false},
      {"directory past it", {{"a", kMaxField - 30}}, {true, {0}, {0}}, true},
      // An entry too large for the classic size fields, and one behind it at an offset too
      // large for the classic offset field (whose ZIP64 field holds its sizes too).
      {"large entry and a later one",
       {{"a", kMaxField + 1}, {"b", 5}},
       {true, {20, 0}, {20, 28}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t size = write_zeros(path, c.entries);
    std::vector<StoredZipEntrySize> layout;
    for (const Entry& entry : c.entries) layout.push_back({entry.name, entry.zeros});
    EXPECT_EQ(stored_zip_length(layout), size);
    EXPECT_EQ(zip64_use(path, size), c.use);
    if (c.read) expect_readers_agree(path, c.entries);
    std::filesystem::remove(path);
  }
}

// The 16-bit entry count holds 65534 entries; one more needs the ZIP64 end records alone.
TEST(StoredZipWriter, Zip64EndRecordsPastTheEntryCount) {
  const testing_support::TempDir directory;
  const std::string path = (directory.path() / "many.zip").string();
  for (const uint64_t count : {uint64_t{0xFFFE}, uint64_t{0xFFFF}}) {
    SCOPED_TRACE(count);
    std::vector<Entry> entries;
    for (uint64_t index = 0; index < count; ++index) {
      entries.push_back({"e" + std::to_string(index), index % 3});
    }
    const uint64_t size = write_zeros(path, entries);
    const Zip64Use use = zip64_use(path, size);
    EXPECT_EQ(use.end, count > 0xFFFE);
    EXPECT_EQ(use.central_extra, std::vector<uint64_t>(count, 0));
    if (count > 0xFFFE) expect_readers_agree(path, entries);
  }
}

}  // namespace
}  // namespace feruna
