/*
 * Checks what a user is told about a serial device before it is opened, at three depths. Paths are
 * resolved against real links, files and folders in a scratch folder. The permission message is
 * then read for a pseudo-terminal whose owner and mode the test really changes, which needs root.
 * Last, the same wording is checked from facts filled in by hand, so those cases need neither root
 * nor particular accounts on the machine. Message checks look for fragments that must or must not
 * appear, not for whole texts.
 */
#include "posix/device_access.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "posix/comm_errors.h"
#include "tests/support/pty_pair.h"
#include "tests/support/scratch_folder.h"

namespace bt {
namespace {

namespace fs = std::filesystem;

class CheckDevice : public ::testing::Test {
 protected:
  // Only builds a name inside the scratch folder and creates nothing, which is why "missing" and
  // "gone" can stand for absent files.
  std::string path(const char* name) const { return dir_.file(name); }

  test::ScratchFolder dir_{"bt-device"};
};

TEST_F(CheckDevice, ResolvesLinksToTheDeviceItself) {
  fs::create_symlink("/dev/null", path("link"));
  // Two links in a row: resolving only the first hop would give the path of "link" and fail the
  // comparison below.
  fs::create_symlink(path("link"), path("link-to-link"));
  CheckedDevice checked = check_device(path("link-to-link"));
  ASSERT_TRUE(checked.result.ok()) << checked.result.description;
  EXPECT_EQ(checked.path, "/dev/null");
}

TEST_F(CheckDevice, TellsMissingAndNonDevicesApart) {
  std::ofstream(path("file")) << "not a port";
  // The link itself exists and only its target does not, so a check that stops at the link would
  // wrongly find something here.
  fs::create_symlink(path("gone"), path("dangling"));
  struct Case {
    std::string name;
    int error;
  } cases[] = {
      {path("missing"), kCommErrorPortNotFound},         {path("dangling"), kCommErrorPortNotFound},
      {path("file") + "/below", kCommErrorPortNotFound}, {path("file"), kCommErrorNotSerial},
      {dir_.path().string(), kCommErrorNotSerial},
  };
  for (const Case& c : cases) {
    CheckedDevice checked = check_device(c.name);
    EXPECT_EQ(checked.result.error, c.error) << c.name << ": " << checked.result.description;
    // The message has to carry the name as the caller gave it, even where that name is a link
    // leading elsewhere.
    EXPECT_NE(checked.result.description.find(c.name), std::string::npos)
        << checked.result.description;
  }
}

TEST(PermissionDescription, NamesTheGroupToJoinOnlyWhereJoiningHelps) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the device to another owner";
  group* dialout = ::getgrnam("dialout");
  passwd* nobody = ::getpwnam("nobody");
  if (!dialout || !nobody) GTEST_SKIP() << "no dialout group or nobody user here";
  Result<std::unique_ptr<test::PtyPair>> pty = test::PtyPair::create();
  ASSERT_TRUE(pty.is_ok()) << pty.status().message();
  const std::string& device = pty.value()->slave_path();

  // The usual serial port: root:dialout crw-rw----, as udev makes it.
  ASSERT_EQ(::chown(device.c_str(), nobody->pw_uid, dialout->gr_gid), 0);
  ASSERT_EQ(::chmod(device.c_str(), 0660), 0);
  std::string text = permission_description(device);
  EXPECT_NE(text.find(device + " を開く権限がありません"), std::string::npos) << text;
  EXPECT_NE(text.find("dialout グループに加えて"), std::string::npos) << text;
  // The user is root because the test runs as root; leaving "sudo" out of the fragment lets it
  // match with or without sudo installed.
  EXPECT_NE(text.find("usermod -aG dialout root"), std::string::npos) << text;

  struct Case {
    uid_t owner;
    mode_t mode;
    const char* shown;
  } no_group_remedy[] = {
      {nobody->pw_uid, 0600, "nobody:dialout crw-------"},  // the group may not use it
      {0, 0060, "root:dialout c---rw----"},                 // the owner's bits apply
  };
  // Both modes rule out the group: 0600 gives it no bits, and with 0060 root is the owner, so the
  // empty owner bits are the ones that count, not the group's rw.
  for (const Case& c : no_group_remedy) {
    ASSERT_EQ(::chown(device.c_str(), c.owner, dialout->gr_gid), 0);
    ASSERT_EQ(::chmod(device.c_str(), c.mode), 0);
    text = permission_description(device);
    EXPECT_EQ(text.find("グループに加えて"), std::string::npos) << text;
    EXPECT_NE(text.find(c.shown), std::string::npos) << text;
  }
}

// The step offered fits the user: joining the group (through sudo, or as
// root where there is none), only logging in again when the group database
// has the user already, a udev rule for a device only root may open.
TEST(PermissionText, OffersTheStepThatFitsTheUser) {
  PermissionFacts usual;  // root:dialout crw-rw----, as udev makes it
  usual.path = "/dev/ttyUSB0";
  usual.owner = 0;
  usual.owner_name = "root";
  usual.group = 20;
  usual.group_name = "dialout";
  // The file type bits belong to the mode as stat() reports it; they account for the leading "c"
  // in texts such as crw-------.
  usual.mode = S_IFCHR | 0660;
  usual.user = 1000;
  usual.user_name = "aiko";
  usual.has_sudo = true;
  struct Case {
    const char* name;
    std::function<void(PermissionFacts&)> change;
    std::vector<std::string> has;
    std::vector<std::string> lacks;
  } cases[] = {
      {"not in the group, with sudo",
       [](PermissionFacts&) {},
       {"/dev/ttyUSB0 を開く権限がありません。",
        "このユーザーを dialout グループに加えて、ログインし直してください（sudo usermod -aG "
        "dialout aiko）。"},
       {}},
      {"not in the group, no sudo",
       [](PermissionFacts& f) { f.has_sudo = false; },
       {"（root として usermod -aG dialout aiko を実行）"},
       {"sudo"}},
      {"added to the group since logging in",
       [](PermissionFacts& f) { f.listed_in_group = true; },
       {"ログインし直してください（dialout グループへの追加は、ログインし直すと有効になります）。"},
       {"usermod", "加えて"}},
      {"only root may open it",
       [](PermissionFacts& f) {
         f.group = 0;
         f.group_name = "root";
         f.mode = S_IFCHR | 0600;
       },
       {"この装置は root だけが開けます（root:root crw-------）",
        "KERNEL==\"ttyUSB0\", GROUP=\"dialout\", MODE=\"0660\""},
       {"usermod"}},
      {"a group without read and write",
       [](PermissionFacts& f) {
         // An owner who is neither root nor user 1000, with no group bits: joining the group would
         // not help, and the root-only advice does not fit either.
         f.owner = 1001;
         f.owner_name = "kenji";
         f.mode = S_IFCHR | 0600;
       },
       {"装置の所有者とアクセス権を確認してください（kenji:dialout crw-------）。"},
       {"usermod", "udev"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so one case's change never reaches the next.
    PermissionFacts facts = usual;
    c.change(facts);
    const std::string text = permission_text(facts);
    for (const std::string& part : c.has) EXPECT_NE(text.find(part), std::string::npos) << text;
    for (const std::string& part : c.lacks) EXPECT_EQ(text.find(part), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace bt
