/*
 * Tests for the autostart entry on Linux. They check how an executable path is quoted into the
 * entry's Exec value, how XdgAutostart writes and removes Harbix.desktop, and how the autostart
 * folder is chosen from a config home or a home folder. argv_of_entry reads an entry back the way
 * a desktop session would, so each check compares the arguments recovered from the text with the
 * original path. The Autostart fixture points everything at a temporary folder through m_folder.
 */
#include "platform/autostart_linux.h"

#include <cstdlib>

#include <glib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_support.h"

namespace harbix::platform {
namespace {

namespace fs = std::filesystem;

// What a desktop session runs for an entry: the key file's string unescaping, the field-code
// expansion ("%%" -> "%"), then shell-style splitting into arguments.
std::vector<std::string> argv_of_entry(const std::string& entry) {
  GKeyFile* file = g_key_file_new();
  GError* error = nullptr;
  EXPECT_TRUE(g_key_file_load_from_data(file, entry.data(), entry.size(), G_KEY_FILE_NONE, &error));
  gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", &error);
  EXPECT_NE(exec, nullptr);
  std::string expanded;
  for (const char* p = exec; p && *p; ++p) {
    // A doubled percent sign keeps only one, so "100%%" becomes "100%". A lone "%" followed by
    // another character is copied unchanged.
    if (p[0] == '%' && p[1] == '%') ++p;
    expanded.push_back(*p);
  }
  g_free(exec);
  g_key_file_free(file);
  gint argc = 0;
  gchar** argv = nullptr;
  std::vector<std::string> out;
  // If splitting fails, the test records a failure and returns an empty vector, so the caller's
  // comparison with the path fails as well.
  if (g_shell_parse_argv(expanded.c_str(), &argc, &argv, &error)) {
    for (gint i = 0; i < argc; ++i) out.emplace_back(argv[i]);
    g_strfreev(argv);
  } else {
    ADD_FAILURE() << error->message;
    g_error_free(error);
  }
  return out;
}

TEST(AutostartEntry, ExecQuotingKeepsEveryPathOneArgument) {
  struct Case {
    std::string path;
    std::string exec;
  };
  // In each case the Exec value escapes quote, dollar, backtick and backslash with a backslash,
  // and the key file then writes that backslash doubled. For example, "$HOME" is written as
  // "\\$HOME", the key file reads it as "\$HOME", and the shell split yields "$HOME". The "\n" and
  // "\t" escapes are turned back into a newline and a tab by the key file.
  const Case cases[] = {
      {"/usr/bin/harbix", R"("/usr/bin/harbix")"},
      {"/opt/My Apps/harbix", R"("/opt/My Apps/harbix")"},
      {"/home/u/\"q\" 'single'/harbix", R"("/home/u/\\"q\\" 'single'/harbix")"},
      {"/home/u/$HOME/`id`/harbix", R"("/home/u/\\$HOME/\\`id\\`/harbix")"},
      {"/home/u/100%/%u/harbix", R"("/home/u/100%%/%%u/harbix")"},
      {"/home/u/back\\slash/harbix", R"("/home/u/back\\\\slash/harbix")"},
      {"/home/u/line\nbreak\tand tab/harbix", R"("/home/u/line\nbreak\tand tab/harbix")"},
      {"/home/u/下载 文件/harbix", R"("/home/u/下载 文件/harbix")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(desktop_exec_value(c.path), c.exec) << c.path;
    EXPECT_EQ(argv_of_entry(autostart_entry(c.path)), std::vector<std::string>{c.path}) << c.path;
  }
}

class Autostart : public ::testing::Test {
 protected:
  fs::path entry() const { return m_dir / "config" / "autostart" / "Harbix.desktop"; }
  testing::TempDir m_tmp;
  fs::path m_dir{m_tmp.path()};
  // The folder of XDG_CONFIG_HOME=<m_dir>/config.
  std::optional<fs::path> m_folder = autostart_dir((m_dir / "config").c_str(), nullptr);
};

TEST_F(Autostart, EnableWritesEntryDisableRemovesIt) {
  const std::string path = "/opt/a \"b\" $c %d \\e/harbix";
  XdgAutostart autostart{m_folder, real_fs(), fs::path(path)};
  ASSERT_TRUE(autostart.enable().ok());
  const std::string text = testing::read_file(entry());
  EXPECT_EQ(text,
            "[Desktop Entry]\nType=Application\nName=Harbix\n"
            "Exec=\"/opt/a \\\\\"b\\\\\" \\\\$c %%d \\\\\\\\e/harbix\"\n"
            "Terminal=false\nX-GNOME-Autostart-enabled=true\n");
  EXPECT_EQ(argv_of_entry(text), std::vector<std::string>{path});
  // The second enable must replace the entry in place, so the folder still holds exactly one file.
  ASSERT_TRUE(autostart.enable().ok());  // again: replaced, nothing left beside it
  EXPECT_EQ(std::distance(fs::directory_iterator(entry().parent_path()), fs::directory_iterator()),
            1);

  ASSERT_TRUE(autostart.disable().ok());
  EXPECT_FALSE(fs::exists(entry()));
  // Disabling when no entry exists still succeeds.
  EXPECT_TRUE(autostart.disable().ok());  // already off
}

TEST_F(Autostart, DefaultNamesRunningExecutable) {
  ASSERT_TRUE(XdgAutostart(m_folder, real_fs()).enable().ok());
  // The default executable is the one /proc/self/exe links to.
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(argv_of_entry(testing::read_file(entry())), std::vector<std::string>{exe});
}

TEST_F(Autostart, UnusableFolderFailsWithSystemText) {
  // A plain file sits where the autostart folder should be, so creating the folder fails and the
  // system's error text must reach the Status.
  testing::write_file(m_dir / "config" / "autostart", "not a folder");
  const Status status = XdgAutostart{m_folder, real_fs(), fs::path("/usr/bin/harbix")}.enable();
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().find(" (os error "), std::string::npos) << status.error();
}

TEST_F(Autostart, FallsBackToHomeConfig) {
  // A relative XDG_CONFIG_HOME is ignored in favour of the home folder. A relative or empty home
  // gives no folder at all.
  EXPECT_EQ(autostart_dir(nullptr, m_dir.c_str()), m_dir / ".config" / "autostart");
  EXPECT_EQ(autostart_dir("relative/config", m_dir.c_str()), m_dir / ".config" / "autostart");
  EXPECT_EQ(autostart_dir("relative/config", "relative/home"), std::nullopt);
  EXPECT_EQ(autostart_dir(nullptr, ""), std::nullopt);
}

}  // namespace
}  // namespace harbix::platform
