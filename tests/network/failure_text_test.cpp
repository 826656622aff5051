// Common failure causes reach the user in Chinese, with the system's or libcurl's own wording after
// it: against a loopback server that refuses, stalls or cuts a body short, and real system errors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "net_test_support.hpp"
#include "support/http.hpp"
#include "support/text.hpp"

namespace {

using namespace nettest;

std::string failure_of(const std::string& url) {
  tw::HttpRequest req;
  req.url = url;
  req.connect_timeout = std::chrono::seconds(20);
  req.total_timeout = std::chrono::milliseconds(url.find("/_test/stall/") != std::string::npos ? 300 : 20000);
  auto r = tw::http_request(req);
  return r ? std::string("answered ") + std::to_string(r->head.status) : r.error().message;
}

TEST(FailureText, NetworkCausesAreSaidInChineseWithTheOriginalAfter) {
  World w;
  struct Case {
    std::string url;
    std::string said;
    std::string original;  // a part of libcurl's wording that must stay
  };
  const Case cases[] = {
      {"http://127.0.0.1:" + std::to_string(closed_port()) + "/x", "无法连接到服务器（", "onnect"},
      {w.url("/_test/stall/pkg/big.bin?ms=5000"), "网络请求超时（", "imed out"},
      {w.url("/_test/cut/pkg/big.bin"), "连接中途断开（", "transfer closed with"},
      {"http://tidewell-nowhere.invalid/x", "无法解析服务器地址（", "resolve"},
  };
  for (const auto& c : cases) {
    std::string text = failure_of(c.url);
    EXPECT_TRUE(text.starts_with(c.said)) << c.url << ": " << text;
    EXPECT_NE(text.find(c.original), std::string::npos) << c.url << ": " << text;
    EXPECT_TRUE(text.ends_with("）")) << text;
  }
}

TEST(FailureText, SystemErrors) {
  // A real disk-full write.
  int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (fd >= 0) {
    ASSERT_EQ(::write(fd, "x", 1), -1);
    EXPECT_EQ(tw::os_error_text(errno), "磁盘空间不足（No space left on device (os error 28)）");
    ::close(fd);
  }
  EXPECT_EQ(tw::os_error_text(EACCES), "没有访问权限（Permission denied (os error 13)）");
  EXPECT_EQ(tw::os_error_text(EPERM), "没有访问权限（Operation not permitted (os error 1)）");
  EXPECT_EQ(tw::os_error_text(ECONNREFUSED), "无法连接到服务器（Connection refused (os error 111)）");
  EXPECT_EQ(tw::os_error_text(EROFS), "所在磁盘为只读（Read-only file system (os error 30)）");
  // A file where a folder should be, and a folder where a file should be, as the system reports them.
  EXPECT_EQ(::open("/proc/self/status/x", O_RDONLY | O_CLOEXEC), -1);
  EXPECT_EQ(tw::os_error_text(errno), "路径中有一级不是文件夹（Not a directory (os error 20)）");
  EXPECT_EQ(::open("/", O_WRONLY | O_CLOEXEC), -1);
  EXPECT_EQ(tw::os_error_text(errno), "该路径是一个文件夹，不是文件（Is a directory (os error 21)）");
  // Causes outside the common ones keep the system's wording alone.
  EXPECT_EQ(tw::os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(tw::os_error_text(E2BIG), "Argument list too long (os error 7)");
}

}  // namespace
