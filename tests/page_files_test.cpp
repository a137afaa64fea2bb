// The page files of `webroot`: which request paths name a file there, which
// are refused (climbing out, links out, bad bytes, hidden files, unknown
// kinds), and the whole reply for a served file, binary bytes included.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "gateway/PageFiles.h"
#include "tests/support/TempDir.h"

using namespace tolvane;

namespace {

using namespace std::string_literals;

// web/ is the page folder; secret.txt lies beside it, outside.
class PageFilesTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_.makeDirectory("web");
    dir_.makeDirectory("web/sub");
    dir_.makeDirectory("web/empty");
    dir_.writeFile("web/index.html", "<p>page</p>");
    dir_.writeFile("web/app.js", "export {};");
    dir_.writeFile("web/sub/a.css", "p{}");
    dir_.writeFile("web/.hidden.txt", "hidden");
    dir_.writeFile("web/notes.bin", "binary");
    dir_.writeFile("web/pic.png", "\x89PNG\0\0\x01"s);
    dir_.writeFile("secret.txt", "secret");
    std::filesystem::create_symlink("../secret.txt", dir_.pathOf("web/out.txt"));
    std::filesystem::create_symlink("..", dir_.pathOf("web/up"));
    std::filesystem::create_symlink("index.html", dir_.pathOf("web/in.html"));
  }

  std::string webroot() const { return dir_.pathOf("web"); }
  // The served file's name inside web/, or "" when the path is refused.
  std::string served(const std::string& path) const {
    const std::optional<std::string> file = resolvePageFile(webroot(), path);
    if (!file || !pageFileReply(webroot(), path)) return "";
    std::string root;
    root = std::filesystem::canonical(webroot()).string() + "/";
    return file->substr(0, root.size()) == root ? file->substr(root.size()) : "OUTSIDE:" + *file;
  }

  TempDir dir_;
};

TEST_F(PageFilesTest, ServesFilesInsideAndRefusesEverythingElse) {
  struct Case {
    std::string path;
    std::string file;  // "" for refused
  };
  const Case cases[] = {
      {"/", "index.html"},
      {"/?api=http%3A%2F%2Fhost%3A8080", "index.html"},
      {"/index.html", "index.html"},
      {"/app.js", "app.js"},
      {"/%61pp.js", "app.js"},  // decoded once
      {"/%2561pp.js", ""},      // ... and only once
      {"/sub/a.css", "sub/a.css"},
      {"/sub//a.css", "sub/a.css"},
      {"/in.html", "index.html"},  // a link that stays inside
      {"/pic.png", "pic.png"},
      {"/sub/", ""},   // no index.html there
      {"/empty", ""},  // a directory
      {"/missing.js", ""},
      {"/notes.bin", ""},  // not a kind of file a page is made of
      {"/.hidden.txt", ""},
      {"/sub/.%2e/secret.txt", ""},
      {"/../secret.txt", ""},
      {"/%2e%2e/secret.txt", ""},
      {"/%2E%2E/secret.txt", ""},
      {"/sub/..%2f..%2fsecret.txt", ""},
      {"/out.txt", ""},              // a link that points out
      {"/up/secret.txt", ""},        // a linked folder outside
      {"/up/web/app.js", "app.js"},  // what it resolves to is the folder's own file
      {"/sub%5ca.css", ""},
      {"/sub\\a.css", ""},
      {"/app.js%00.html", ""},
      {"/app.js\0.html"s, ""},
      {"/%", ""},
      {"/%4", ""},
      {"/%zzapp.js", ""},
      {"app.js", ""},  // not a path from the root
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(served(c.path), c.file) << "path '" << c.path << "'";
  }
}

// What the path resolves to is itself a regular file, not only what a reply
// could be read from: a folder named without its "/" and a FIFO name none.
TEST_F(PageFilesTest, APathNamingAFolderOrAFifoResolvesToNoFile) {
  ASSERT_EQ(::mkfifo(dir_.pathOf("web/pipe.js").c_str(), 0600), 0);
  for (const char* path : {"/sub", "/empty", "/up/web", "/pipe.js"}) {
    EXPECT_EQ(resolvePageFile(webroot(), path), std::nullopt) << path;
  }
  EXPECT_NE(resolvePageFile(webroot(), "/sub/a.css"), std::nullopt);
}

TEST_F(PageFilesTest, ReplyCarriesTypeLengthCachingAndEveryByte) {
  const std::optional<std::string> png = pageFileReply(webroot(), "/pic.png");
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(*png,
            "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 7\r\n"
            "Cache-Control: public, max-age=300\r\nX-Content-Type-Options: nosniff\r\n"
            "Connection: close\r\n\r\n\x89PNG\0\0\x01"s);

  const std::optional<std::string> page = pageFileReply(webroot(), "/");
  ASSERT_TRUE(page.has_value());
  EXPECT_NE(page->find("\r\nContent-Type: text/html; charset=utf-8\r\n"), std::string::npos);
  EXPECT_NE(page->find("\r\nContent-Security-Policy: default-src 'self';"), std::string::npos);
  EXPECT_EQ(page->substr(page->size() - 15), "\r\n\r\n<p>page</p>");
}

TEST(PageFilesTypes, ByExtension) {
  EXPECT_EQ(pageFileType("a/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(pageFileType("app.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(pageFileType("style.css"), "text/css; charset=utf-8");
  EXPECT_EQ(pageFileType("icon.svg"), "image/svg+xml");
  EXPECT_EQ(pageFileType("favicon.ico"), "image/x-icon");
  EXPECT_EQ(pageFileType("data.json"), "application/json");
  EXPECT_EQ(pageFileType("README.txt"), "text/plain; charset=utf-8");
  EXPECT_EQ(pageFileType("tolvane.ini"), std::nullopt);
  EXPECT_EQ(pageFileType("js"), std::nullopt);
}

TEST(PageFilesRoot, NoFolderServesNothing) {
  TempDir dir;
  dir.writeFile("file.html", "x");
  EXPECT_EQ(pageFileReply("", "/"), std::nullopt);
  EXPECT_EQ(pageFileReply(dir.pathOf("missing"), "/file.html"), std::nullopt);
  EXPECT_EQ(pageFileReply(dir.pathOf("file.html"), "/"), std::nullopt);  // not a folder
  EXPECT_NE(pageFileReply(dir.path(), "/file.html"), std::nullopt);
}

}  // namespace
