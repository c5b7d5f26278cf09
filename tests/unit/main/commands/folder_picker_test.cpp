/*
 * Tests the pick_folder_zh command through the Harness. Scripted dialog replies become the
 * command's answers. The owner window of the dialog depends on which windows are still open.
 * Several dialogs open at once answer separately, and a dismissed dialog answers null. Each test
 * reads the recorded dialog calls from h.dialog() and compares the invoke or wait results with
 * ok(...).
 */
#include <gtest/gtest.h>

#include "harness.h"

namespace harbix::main::testing {
namespace {

json::Value args(std::string_view text) { return *json::parse_arguments(text); }

TEST(FolderPicker, AnswersTheChosenFolderOrNullWithOrWithoutButtonLabel) {
  Harness h;
  // Scripted replies are used in call order: the first invoke gets the path, the second gets no
  // choice, and the third gets a path holding a byte that is not valid UTF-8.
  h.dialog().script("/home/u/照片");
  h.dialog().script(std::nullopt);
  h.dialog().script(std::string("/bad/\xFF"));
  EXPECT_EQ(h.invoke("pick_folder_zh", R"({"title":"选择目标文件夹"})"), ok(R"("/home/u/照片")"));
  EXPECT_EQ(h.invoke("pick_folder_zh", R"({"title":"t","buttonLabel":"选择"})"), ok("null"));
  // The 0xFF byte is not valid UTF-8, so the answer carries the replacement character U+FFFD
  // (bytes EF BF BD) in its place.
  EXPECT_EQ(h.invoke("pick_folder_zh", R"({"title":"t","buttonLabel":null})"),
            ok("\"/bad/\xEF\xBF\xBD\""));
  auto calls = h.dialog().calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].title, "选择目标文件夹");
}

TEST(FolderPicker, IsOwnedByTheFirstOfSettingsThemeMain) {
  Harness h;
  std::vector<std::string> owners;
  // The empty string closes nothing. After that, settings, theme and main are closed one at a
  // time, so each round records the owner chosen from the windows still open.
  for (const char* closing : {"", "settings", "theme", "main"}) {
    if (*closing) h.app().close_window(closing);
    h.dialog().script(std::nullopt);
    ASSERT_EQ(h.invoke("pick_folder_zh", R"({"title":"t"})"), ok("null"));
    owners.push_back(h.dialog().calls().back().owner);
  }
  // Once all three windows are closed, the dialog gets an empty owner.
  EXPECT_EQ(owners, (std::vector<std::string>{"settings", "theme", "main", ""}));
}

TEST(FolderPicker, OpenDialogsAnswerIndependentlyAndADroppedOneAnswersNull) {
  Harness h;
  auto first = h.start("pick_folder_zh", args(R"({"title":"one"})"));
  auto second = h.start("pick_folder_zh", args(R"({"title":"two"})"));
  auto third = h.start("pick_folder_zh", args(R"({"title":"three"})"));
  ASSERT_TRUE(h.app().run_until([&] { return h.dialog().open_count() == 3; }, 30s));
  // Nothing answers while the dialogs are open.
  EXPECT_FALSE(first->answer || second->answer || third->answer);

  std::map<std::string, std::size_t> index;
  auto calls = h.dialog().calls();
  // Dialogs may open in any order, so answers are routed by title and not by start order.
  for (std::size_t i = 0; i < calls.size(); ++i) index[calls[i].title] = i;
  ASSERT_TRUE(h.dialog().answer(index["two"], "/b"));
  EXPECT_EQ(h.wait(second), ok(R"("/b")"));
  ASSERT_TRUE(h.dialog().answer(index["one"], "/a"));
  EXPECT_EQ(h.wait(first), ok(R"("/a")"));
  ASSERT_TRUE(h.dialog().drop(index["three"]));
  EXPECT_EQ(h.wait(third), ok("null"));
  EXPECT_TRUE(h.tasks().wait_idle(30s));
  // Each handle got exactly one answer, including the dropped dialog.
  EXPECT_EQ(first->answers + second->answers + third->answers, 3);
}

}  // namespace
}  // namespace harbix::main::testing
