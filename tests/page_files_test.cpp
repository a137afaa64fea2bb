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
    dir_.makeDirectory("web/sub/deeper");
    dir_.makeDirectory("web/empty");
    dir_.writeFile("web/index.html", "<p>page</p>");
    dir_.writeFile("web/app.js", "export {};");
    dir_.writeFile("web/sub/a.css", "p{}");
    dir_.writeFile("web/sub/deeper/b.js", "b");
    dir_.writeFile("web/.hidden.txt", "hidden");
    dir_.writeFile("web/notes.bin", "binary");
    dir_.writeFile("web/pic.png", "\x89PNG\0\0\x01"s);
    dir_.writeFile("secret.txt", "secret");
    std::filesystem::create_symlink("../secret.txt", dir_.pathOf("web/out.txt"));
    std::filesystem::create_symlink("..", dir_.pathOf("web/up"));
    std::filesystem::create_symlink("index.html", dir_.pathOf("web/in.html"));
  }

  std::string webroot() const { return dir_.pathOf("web"); }
  // The bytes of the file served for a path, or "" when the path is refused.
  std::string served(const std::string& path) const {
    const std::optional<PageFile> file = openPageFile(webroot(), path);
    if (!file) return "";
    return bodyOf(*file);
  }
  static std::string bodyOf(const PageFile& file) {
    std::string body;
    EXPECT_TRUE(platform::readFileAt(file.body, 0, file.body.size(), body));
    return body;
  }

  TempDir dir_;
};

TEST_F(PageFilesTest, ServesFilesInsideAndRefusesEverythingElse) {
  struct Case {
    std::string path;
    std::string body;  // "" for refused
  };
  const Case cases[] = {
      {"/", "<p>page</p>"},
      {"/?api=http%3A%2F%2Fhost%3A8080", "<p>page</p>"},
      {"/index.html", "<p>page</p>"},
      {"/app.js", "export {};"},
      {"/%61pp.js", "export {};"},  // decoded once
      {"/%2561pp.js", ""},          // ... and only once
      {"/sub/a.css", "p{}"},
      {"/sub//a.css", "p{}"},
      {"/sub/deeper/b.js", "b"},    // any depth
      {"/in.html", "<p>page</p>"},  // a link that stays inside
      {"/pic.png", "\x89PNG\0\0\x01"s},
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
      {"/out.txt", ""},        // a link that points out
      {"/up/secret.txt", ""},  // a linked folder outside
      {"/up/web/app.js", ""},  // a way out and back in is still a way out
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
    EXPECT_EQ(served(c.path), c.body) << "path '" << c.path << "'";
  }
}

// What the path resolves to is itself a regular file, not only what a reply
// could be read from: a folder named without its "/" and a FIFO name none.
TEST_F(PageFilesTest, APathNamingAFolderOrAFifoNamesNoFile) {
  ASSERT_EQ(::mkfifo(dir_.pathOf("web/pipe.js").c_str(), 0600), 0);
  for (const char* path : {"/sub", "/empty", "/up/web", "/pipe.js"}) {
    EXPECT_FALSE(namesPageFile(webroot(), path)) << path;
  }
  EXPECT_TRUE(namesPageFile(webroot(), "/sub/a.css"));
}

TEST_F(PageFilesTest, HeadCarriesTypeLengthAndCaching) {
  const std::optional<PageFile> png = openPageFile(webroot(), "/pic.png");
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(png->head,
            "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 7\r\n"
            "Cache-Control: public, max-age=300\r\nX-Content-Type-Options: nosniff\r\n"
            "Connection: close\r\n\r\n");
  EXPECT_EQ(bodyOf(*png), "\x89PNG\0\0\x01"s);

  const std::optional<PageFile> page = openPageFile(webroot(), "/");
  ASSERT_TRUE(page.has_value());
  EXPECT_NE(page->head.find("\r\nContent-Type: text/html; charset=utf-8\r\n"), std::string::npos);
  EXPECT_NE(page->head.find("\r\nContent-Security-Policy: default-src 'self';"), std::string::npos);
  EXPECT_EQ(page->head.substr(page->head.size() - 4), "\r\n\r\n");
  EXPECT_EQ(page->body.size(), 11u);
}

// The page's own head, whole: the policy line comes last, only for HTML.
TEST_F(PageFilesTest, AnHtmlHeadEndsWithThePagePolicy) {
  const std::optional<PageFile> page = openPageFile(webroot(), "/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->head,
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 11\r\n"
            "Cache-Control: public, max-age=300\r\nX-Content-Type-Options: nosniff\r\n"
            "Connection: close\r\nContent-Security-Policy: default-src 'self'; connect-src 'self' "
            "http: https:; img-src 'self' data:; object-src 'none'; base-uri 'none'; form-action "
            "'none'; frame-ancestors 'none'\r\n\r\n");
}

// Up to the limit a file is served; one byte more and it is not at all.
TEST_F(PageFilesTest, AFileOverTheSizeLimitIsNotServed) {
  dir_.writeFile("web/limit.js", std::string(kMaxPageFileBytes, 'x'));
  dir_.writeFile("web/over.js", std::string(kMaxPageFileBytes + 1, 'x'));
  const std::optional<PageFile> limit = openPageFile(webroot(), "/limit.js");
  ASSERT_TRUE(limit.has_value());
  EXPECT_EQ(limit->body.size(), kMaxPageFileBytes);
  EXPECT_FALSE(openPageFile(webroot(), "/over.js").has_value());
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
  EXPECT_FALSE(namesPageFile("", "/"));
  EXPECT_FALSE(namesPageFile(dir.pathOf("missing"), "/file.html"));
  EXPECT_FALSE(namesPageFile(dir.pathOf("file.html"), "/"));  // not a folder
  EXPECT_TRUE(namesPageFile(dir.path(), "/file.html"));
}

}  // namespace
