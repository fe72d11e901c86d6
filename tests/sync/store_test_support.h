#pragma once
// Helpers for store tests: the shared temporary directory and bundles made by Python's
// zipfile module at test time.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace feruna::testing {

using testing_support::TempDir;

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A ZIP archive holding `entries` (name, contents; a name ending in "/" is a directory),
// written by Python's zipfile with DEFLATE compression.
inline std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  TempDir work;
  std::string command =
      "python3 -c 'import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], \"w\", zipfile.ZIP_DEFLATED) as z:\n"
      "    for i in range(2, len(sys.argv), 2):\n"
      "        name = sys.argv[i]\n"
      "        if name.endswith(\"/\"): z.writestr(name, b\"\")\n"
      "        else: z.write(sys.argv[i + 1], name)\n' ";
  const std::filesystem::path out = work.path() / "out.zip";
  command += "'" + out.string() + "'";
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::filesystem::path source = work.path() / std::to_string(i);
    write_file(source, entries[i].second);
    command += " '" + entries[i].first + "' '" + source.string() + "'";
  }
  if (std::system(command.c_str()) != 0) std::abort();
  return read_file(out);
}

// A valid deck bundle named `stem` with `cards` cards, one mp3 file and, for a
// study-history bundle, the review database.
inline std::string make_deck_bundle(const std::string& stem, int cards, bool study_history,
                                    const std::string& title = "Verbs") {
  std::string deck = "deck_version=2\ntitle=" + title + "\n:::\n";
  for (int i = 1; i <= cards; ++i) {
    deck += "prompt " + std::to_string(i) + "\n---\nresponse\n=" + std::to_string(i) + "=\n";
  }
  std::vector<std::pair<std::string, std::string>> entries = {
      {stem + ".feruna-deck", deck}, {stem + "/", ""}, {stem + "/a.mp3", "ID3 audio"}};
  if (study_history) entries.push_back({stem + ".reviews.sqlite3", "reviews"});
  return make_zip(entries);
}

}  // namespace feruna::testing
