/*
 * Tests DeckMetadata::create, which normalises optional text fields and audio-format names and
 * refuses text that spans lines. Its arguments are, in order, title, deck_name, card count, audio
 * file count, managed audio file count and audio formats. Each accessor returns the normalised
 * value or nullopt.
 */
#include "sync/model/deck_metadata.h"

#include <gtest/gtest.h>

namespace feruna {
namespace {

using Strings = std::vector<std::string>;

TEST(DeckMetadata, NormalizesTextAndFormats) {
  // Both ends are trimmed of whitespace, including a no-break space, and a field that is only
  // whitespace becomes nullopt.
  auto metadata = DeckMetadata::create("  Spanish verbs\u00a0", " \t ", 12, 5, 3,
                                       {" .MP3", "wav", "mp3", "flac", "", "..Opus", " \u3000"});
  ASSERT_TRUE(metadata.ok()) << metadata.error().message();
  EXPECT_EQ(metadata->title(), "Spanish verbs");
  EXPECT_EQ(metadata->deck_name(), std::nullopt);
  EXPECT_EQ(metadata->card_count(), 12u);
  EXPECT_EQ(metadata->audio_file_count(), 5u);
  EXPECT_EQ(metadata->managed_audio_file_count(), 3u);
  // Formats are trimmed, lose leading dots and are lowercased, and empty and duplicate entries
  // disappear. flac is dropped as well, and the rest come back sorted.
  EXPECT_EQ(metadata->audio_formats(), (Strings{"mp3", "opus", "wav"}));
}

TEST(DeckMetadata, ManagedCountNeverExceedsAudioCount) {
  // The managed count is capped at the audio count: 7 managed with 2 audio reads back 2, while
  // with no audio count the 7 stands.
  EXPECT_EQ(DeckMetadata::create({}, {}, {}, 2, 7, {})->managed_audio_file_count(), 2u);
  EXPECT_EQ(DeckMetadata::create({}, {}, {}, {}, 7, {})->managed_audio_file_count(), 7u);
  EXPECT_EQ(DeckMetadata::create({}, {}, {}, 2, {}, {})->managed_audio_file_count(), std::nullopt);
  auto empty = DeckMetadata::create({}, "Deck", {}, {}, {}, {});
  EXPECT_EQ(empty->title(), std::nullopt);
  EXPECT_EQ(empty->deck_name(), "Deck");
  EXPECT_EQ(empty->card_count(), std::nullopt);
  EXPECT_TRUE(empty->audio_formats().empty());
}

TEST(DeckMetadata, LineBreaksAreRefusedInFieldOrder) {
  struct Case {
    std::optional<std::string> title;
    std::optional<std::string> deck_name;
    Strings formats;
    std::string message;
  };
  // Title is checked before deck_name, and deck_name before formats. So the first case reports
  // title although all three fields hold a line feed. A carriage return is refused just like a
  // line feed.
  const Case cases[] = {
      {"a\nb", "c\nd", {"m\np3"}, "title must fit on one line"},
      {"a\rb", std::nullopt, {}, "title must fit on one line"},
      {"ok", "c\nd", {"m\np3"}, "deck_name must fit on one line"},
      {std::nullopt, "ok", {"mp3", "m\rp3"}, "audio_format must fit on one line"},
  };
  for (const Case& c : cases) {
    auto metadata = DeckMetadata::create(c.title, c.deck_name, 1, 1, 1, c.formats);
    ASSERT_FALSE(metadata.ok()) << c.message;
    EXPECT_EQ(metadata.error().message(), c.message);
  }
  // A line break at either end is trimmed away first.
  EXPECT_EQ(DeckMetadata::create("\ntitle\r\n", {}, {}, {}, {}, {})->title(), "title");
}

}  // namespace
}  // namespace feruna
