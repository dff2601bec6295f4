#include "platform/device_access.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/comm_errors.h"
#include "platform/pty_pair.h"

namespace bt {
namespace {

namespace fs = std::filesystem;

class CheckDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("bt-device-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const char* name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

TEST_F(CheckDevice, ResolvesLinksToTheDeviceItself) {
  fs::create_symlink("/dev/null", path("link"));
  fs::create_symlink(path("link"), path("link-to-link"));
  CheckedDevice checked = check_device(path("link-to-link"));
  ASSERT_TRUE(checked.result.ok()) << checked.result.description;
  EXPECT_EQ(checked.path, "/dev/null");
}

TEST_F(CheckDevice, TellsMissingAndNonDevicesApart) {
  std::ofstream(path("file")) << "not a port";
  fs::create_symlink(path("gone"), path("dangling"));
  struct Case {
    std::string name;
    int error;
  } cases[] = {
      {path("missing"), kCommErrorPortNotFound},
      {path("dangling"), kCommErrorPortNotFound},
      {path("file") + "/below", kCommErrorPortNotFound},
      {path("file"), kCommErrorNotSerial},
      {dir_.string(), kCommErrorNotSerial},
  };
  for (const Case& c : cases) {
    CheckedDevice checked = check_device(c.name);
    EXPECT_EQ(checked.result.error, c.error) << c.name << ": " << checked.result.description;
    EXPECT_NE(checked.result.description.find(c.name), std::string::npos)
        << checked.result.description;
  }
}

TEST(PermissionDescription, NamesTheGroupToJoinWhenThatGroupMayUseTheDevice) {
  Result<std::unique_ptr<testing::PtyPair>> pty = testing::PtyPair::create();
  ASSERT_TRUE(pty.is_ok()) << pty.status().message();
  const std::string& device = pty.value()->slave_path();
  // Root may hand the device to dialout, as udev does with serial ports.
  if (group* dialout = ::getgrnam("dialout"); dialout && ::geteuid() == 0) {
    ASSERT_EQ(::chown(device.c_str(), static_cast<uid_t>(-1), dialout->gr_gid), 0);
  }
  struct stat st {};
  ASSERT_EQ(::stat(device.c_str(), &st), 0);
  group* owner_group = ::getgrgid(st.st_gid);
  if (!owner_group || st.st_gid == 0) GTEST_SKIP() << "the pty's group has no name here";
  const std::string group = owner_group->gr_name;  // dialout, or tty for an ordinary user

  ASSERT_EQ(::chmod(device.c_str(), 0660), 0);
  std::string text = permission_description(device);
  EXPECT_NE(text.find(device + " を開く権限がありません"), std::string::npos) << text;
  EXPECT_NE(text.find(group + " グループに加えて"), std::string::npos) << text;
  EXPECT_NE(text.find("usermod -aG " + group), std::string::npos) << text;

  // Joining the group would not help: owner and mode instead.
  ASSERT_EQ(::chmod(device.c_str(), 0600), 0);
  text = permission_description(device);
  EXPECT_EQ(text.find("グループに加えて"), std::string::npos) << text;
  EXPECT_NE(text.find(":" + group + " crw-------"), std::string::npos) << text;
}

}  // namespace
}  // namespace bt
