/*
 * Checks check_device and permission_description against real file system entries rather than
 * mocks. The first two tests build links and files in a scratch folder and compare the resolved
 * path or the error number. The last changes owner and mode of a pseudo-terminal between calls and
 * searches the Japanese text for the advice that fits; it skips itself where it lacks root or the
 * accounts it needs.
 */
#include "platform/device_access.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/comm_errors.h"
#include "tests/support/pty_pair.h"
#include "tests/support/scratch_folder.h"

namespace bt {
namespace {

namespace fs = std::filesystem;

class CheckDevice : public ::testing::Test {
 protected:
  std::string path(const char* name) const { return dir_.file(name); }

  testing::ScratchFolder dir_{"bt-device"};
};

TEST_F(CheckDevice, ResolvesLinksToTheDeviceItself) {
  fs::create_symlink("/dev/null", path("link"));
  fs::create_symlink(path("link"), path("link-to-link"));
  // Two hops have to be followed, link-to-link to link to /dev/null; stopping after one would give
  // the path of the inner link.
  CheckedDevice checked = check_device(path("link-to-link"));
  ASSERT_TRUE(checked.result.ok()) << checked.result.description;
  EXPECT_EQ(checked.path, "/dev/null");
}

TEST_F(CheckDevice, TellsMissingAndNonDevicesApart) {
  std::ofstream(path("file")) << "not a port";
  // The target is not created, so the link exists while what it names does not. That has to count
  // as a missing port, not as a non-device.
  fs::create_symlink(path("gone"), path("dangling"));
  // The "/below" case uses a regular file as a folder, which the system reports as ENOTDIR rather
  // than ENOENT; both must end as port not found.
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
    EXPECT_NE(checked.result.description.find(c.name), std::string::npos)
        << checked.result.description;
  }
}

TEST(PermissionDescription, NamesTheGroupToJoinOnlyWhereJoiningHelps) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the device to another owner";
  group* dialout = ::getgrnam("dialout");
  passwd* nobody = ::getpwnam("nobody");
  if (!dialout || !nobody) GTEST_SKIP() << "no dialout group or nobody user here";
  Result<std::unique_ptr<testing::PtyPair>> pty = testing::PtyPair::create();
  ASSERT_TRUE(pty.is_ok()) << pty.status().message();
  const std::string& device = pty.value()->slave_path();

  // The usual serial port: root:dialout crw-rw----, as udev makes it.
  ASSERT_EQ(::chown(device.c_str(), nobody->pw_uid, dialout->gr_gid), 0);
  ASSERT_EQ(::chmod(device.c_str(), 0660), 0);
  // The caller is root, the owner is nobody and the group has rw, so joining dialout is the remedy
  // and the suggested command names root as the user to add.
  std::string text = permission_description(device);
  EXPECT_NE(text.find(device + " を開く権限がありません"), std::string::npos) << text;
  EXPECT_NE(text.find("dialout グループに加えて"), std::string::npos) << text;
  EXPECT_NE(text.find("usermod -aG dialout root"), std::string::npos) << text;

  struct Case {
    uid_t owner;
    mode_t mode;
    const char* shown;
  } no_group_remedy[] = {
      {nobody->pw_uid, 0600, "nobody:dialout crw-------"},  // the group may not use it
      {0, 0060, "root:dialout c---rw----"},                 // the owner's bits apply
  };
  for (const Case& c : no_group_remedy) {
    ASSERT_EQ(::chown(device.c_str(), c.owner, dialout->gr_gid), 0);
    ASSERT_EQ(::chmod(device.c_str(), c.mode), 0);
    text = permission_description(device);
    // The search leaves out the group's name, so advice to join any group fails the case, not just
    // dialout.
    EXPECT_EQ(text.find("グループに加えて"), std::string::npos) << text;
    EXPECT_NE(text.find(c.shown), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace bt
