/*
 * Tests the permission list and the operation check. granted_operations lists operations as a
 * group and a name. check_operation gives a verdict from the operation text, the calling window's
 * label, whether the caller is the app's own page, and the granted labels. Helper functions build
 * the refusal texts and judge file system paths.
 */
#include "platform/permissions.h"

#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace harbix::platform {
namespace {

// A duplicate group.name key fails the insert and the test. The total of 135 equals the group
// counts summed: 37+4+4+8+8+5+1+22+12+3+13+16+2.
TEST(Permissions, GrantsEachOperationOnceInItsGroupCounts) {
  std::set<std::string> seen;
  std::map<std::string, int> per_group;
  for (const auto& op : granted_operations()) {
    EXPECT_TRUE(seen.insert(std::string(op.group) + "." + std::string(op.name)).second)
        << op.group << "." << op.name;
    ++per_group[std::string(op.group)];
  }
  EXPECT_EQ(seen.size(), 135u);
  const std::map<std::string, int> expected = {
      {"window", 37}, {"webview", 4},       {"event", 4},  {"app", 8},   {"path", 8},
      {"image", 5},   {"resources", 1},     {"menu", 22},  {"tray", 12}, {"dialog", 3},
      {"fs", 13},     {"notification", 16}, {"process", 2}};
  EXPECT_EQ(per_group, expected);
}

// Matching is exact. A trailing space, a capitalised group or a name without its group is refused,
// and so is a label not on the granted list (compared by case) or a foreign page, even for a
// granted operation in a granted window.
TEST(Permissions, ChecksOperationWindowAndOrigin) {
  struct Case {
    const char* op;
    const char* label;
    bool own_page;
    Verdict verdict;
  };
  const Case cases[] = {
      // what the page uses, in every window
      {"window.hide", "main", true, Verdict::allowed},
      {"window.start_dragging", "settings", true, Verdict::allowed},
      {"window.start_resize_dragging", "theme", true, Verdict::allowed},
      {"window.scale_factor", "main", true, Verdict::allowed},
      {"process.exit", "theme", true, Verdict::allowed},
      {"event.emit", "settings", true, Verdict::allowed},
      {"fs.read_file", "main", true, Verdict::allowed},  // granted; the scope refuses the path
      // not on the list
      {"window.set_position", "main", true, Verdict::refused},
      {"window.minimize", "main", true, Verdict::refused},
      {"updater.check", "main", true, Verdict::refused},
      {"autostart.enable", "settings", true, Verdict::refused},
      {"window.hide ", "main", true, Verdict::refused},
      {"Window.hide", "main", true, Verdict::refused},
      {"hide", "main", true, Verdict::refused},
      // another window label, or a page that is not ours
      {"window.hide", "other", true, Verdict::refused},
      {"window.hide", "Main", true, Verdict::refused},
      {"window.hide", "main", false, Verdict::refused},
  };
  // "other" and "Main" fall outside this list, so they test refusal by label.
  const std::vector<std::string> granted = {"main", "settings", "theme"};
  for (const auto& c : cases) {
    EXPECT_EQ(check_operation(c.op, c.label, c.own_page, granted), c.verdict)
        << c.op << " from " << c.label << (c.own_page ? "" : " (foreign page)");
  }
}

// The path check refuses both /tmp and the empty path, which is why the fs.read_file case above is
// granted yet reaches no file.
TEST(Permissions, RefusalTexts) {
  EXPECT_EQ(not_allowed_text("window.set_position"),
            "Command window.set_position not allowed by ACL");
  EXPECT_EQ(forbidden_path_text("/etc/passwd"), "forbidden path: /etc/passwd");
  EXPECT_FALSE(file_system_path_allowed("/tmp"));
  EXPECT_FALSE(file_system_path_allowed(""));
}

}  // namespace
}  // namespace harbix::platform
