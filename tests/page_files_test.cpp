// The page files of `webroot`: which request paths name a file there, which
// are refused (climbing out, links out, bad bytes, hidden files, unknown
// kinds), the whole reply for a served file, binary bytes included, its
// validators and 304, and the compressed sibling sent in its place.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "gateway/http/PageFiles.h"
#include "tests/support/GzipCopy.h"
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
  // Sets a file's modification time, so that heads can be compared whole.
  void setModified(const std::string& name, long seconds, long nanoseconds = 0) const {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, dir_.pathOf(name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
  // The entity tag a file's reply must carry: its inode, size and
  // modification time in nanoseconds, in hexadecimal.
  std::string tagOf(const std::string& name, const std::string& suffix = "") const {
    struct stat info {};
    EXPECT_EQ(::stat(dir_.pathOf(name).c_str(), &info), 0);
    char text[64];
    std::snprintf(
        text, sizeof text, "\"%llx-%llx-%llx", static_cast<unsigned long long>(info.st_ino),
        static_cast<unsigned long long>(info.st_size),
        static_cast<unsigned long long>(info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec));
    return text + suffix + "\"";
  }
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

TEST_F(PageFilesTest, HeadCarriesTypeLengthCachingAndValidators) {
  setModified("web/pic.png", 784111777, 5);  // Sun, 06 Nov 1994 08:49:37 GMT
  const std::optional<PageFile> png = openPageFile(webroot(), "/pic.png");
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(png->head,
            "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 7\r\n"
            "Cache-Control: public, max-age=300\r\nETag: " +
                tagOf("web/pic.png") +
                "\r\nLast-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
                "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n");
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
  setModified("web/index.html", 1798675200);  // Thu, 31 Dec 2026 00:00:00 GMT
  const std::optional<PageFile> page = openPageFile(webroot(), "/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->head,
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 11\r\n"
            "Cache-Control: public, max-age=300\r\nETag: " +
                tagOf("web/index.html") +
                "\r\nLast-Modified: Thu, 31 Dec 2026 00:00:00 GMT\r\n"
                "X-Content-Type-Options: nosniff\r\nConnection: close\r\n"
                "Content-Security-Policy: default-src 'self'; connect-src 'self' "
                "http: https:; img-src 'self' data:; object-src 'none'; base-uri 'none'; "
                "form-action 'none'; frame-ancestors 'none'\r\n\r\n");
}

// A request that shows its copy is current gets a 304: the validators, no
// body; any other gets the file. If-None-Match decides where it is sent.
TEST_F(PageFilesTest, ARequestWhoseCopyIsCurrentGetsA304WithoutABody) {
  setModified("web/app.js", 784111777);
  const std::string tag = tagOf("web/app.js");
  const std::string date = "Sun, 06 Nov 1994 08:49:37 GMT";
  struct Case {
    const char* name;
    std::string ifNoneMatch;
    std::string ifModifiedSince;
    bool current;
  };
  const Case cases[] = {
      {"its tag", tag, "", true},
      {"its tag, weak, in a list", "\"other\", W/" + tag, "", true},
      {"another tag", "\"other\"", "", false},
      {"another tag, whatever the date", "\"other\"", date, false},
      {"the date", "", date, true},
      {"a second before", "", "Sun, 06 Nov 1994 08:49:36 GMT", false},
      {"neither", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<PageFile> file =
        openPageFile(webroot(), "/app.js", {c.ifNoneMatch, c.ifModifiedSince, ""});
    ASSERT_TRUE(file.has_value());
    if (c.current) {
      EXPECT_EQ(file->head,
                "HTTP/1.1 304 Not Modified\r\nCache-Control: public, max-age=300\r\n"
                "ETag: " +
                    tag + "\r\nLast-Modified: " + date +
                    "\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n");
      EXPECT_FALSE(file->body.isOpen());
    } else {
      EXPECT_EQ(file->head.substr(0, 17), "HTTP/1.1 200 OK\r\n");
      EXPECT_EQ(bodyOf(*file), "export {};");
    }
  }
  // Changed, even by a nanosecond: the old tag is another version's.
  setModified("web/app.js", 784111777, 1);
  const std::optional<PageFile> changed = openPageFile(webroot(), "/app.js", {tag, "", ""});
  ASSERT_TRUE(changed.has_value());
  EXPECT_NE(changed->head.find("\r\nETag: " + tagOf("web/app.js") + "\r\n"), std::string::npos);
  EXPECT_NE(tagOf("web/app.js"), tag);
  EXPECT_EQ(bodyOf(*changed), "export {};");
}

// FILE.gz beside FILE, FILE's own copy as gzip made it, is sent to a client
// that takes gzip, under FILE's type and a tag of its own; the reply says it
// varies.
TEST_F(PageFilesTest, AFreshGzipSiblingGoesToAClientThatTakesGzip) {
  dir_.writeFile("web/app.js.gz", gzipcopy::kAppJsByGzip);
  setModified("web/app.js", 1000);
  setModified("web/app.js.gz", 1000);
  const std::string plainTag = tagOf("web/app.js");
  const std::string gzTag = tagOf("web/app.js.gz", "-gz");
  const std::string tail =
      "Cache-Control: public, max-age=300\r\nETag: " + gzTag +
      "\r\nLast-Modified: Thu, 01 Jan 1970 00:16:40 GMT\r\nVary: Accept-Encoding\r\n"
      "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n";

  const std::optional<PageFile> gz = openPageFile(webroot(), "/app.js", {"", "", "gzip, br"});
  ASSERT_TRUE(gz.has_value());
  EXPECT_EQ(gz->head,
            "HTTP/1.1 200 OK\r\nContent-Type: text/javascript; charset=utf-8\r\n"
            "Content-Encoding: gzip\r\nContent-Length: 30\r\n" +
                tail);
  EXPECT_EQ(bodyOf(*gz), gzipcopy::kAppJsByGzip);
  const std::optional<PageFile> current = openPageFile(webroot(), "/app.js", {gzTag, "", "gzip"});
  ASSERT_TRUE(current.has_value());
  EXPECT_EQ(current->head, "HTTP/1.1 304 Not Modified\r\n" + tail);

  // Not taken: the file itself, still saying that the reply varies; the
  // compressed copy's tag is no tag of it.
  for (const std::string acceptEncoding : {"", "gzip;q=0", "br, deflate", "identity"}) {
    SCOPED_TRACE(acceptEncoding);
    const std::optional<PageFile> plain =
        openPageFile(webroot(), "/app.js", {gzTag, "", acceptEncoding});
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->head.substr(0, 17), "HTTP/1.1 200 OK\r\n");
    EXPECT_EQ(plain->head.find("Content-Encoding"), std::string::npos);
    EXPECT_NE(plain->head.find("\r\nETag: " + plainTag + "\r\n"), std::string::npos);
    EXPECT_NE(plain->head.find("\r\nVary: Accept-Encoding\r\n"), std::string::npos);
    EXPECT_EQ(bodyOf(*plain), "export {};");
  }
  // A .gz is no kind of file the page is made of: not served by its name.
  EXPECT_FALSE(namesPageFile(webroot(), "/app.js.gz"));
}

// A copy that is no gzip of its file (here also older than it), over the
// size limit, or no regular file beneath the folder is passed over: the file
// goes out as it is, and the reply does not vary.
TEST_F(PageFilesTest, AStaleOrUnsafeGzipSiblingIsPassedOver) {
  dir_.writeFile("secret.gz", gzipcopy::gzipOf("<p>page</p>"));
  dir_.writeFile("web/sub/page.gz", gzipcopy::gzipOf("<p>page</p>"));
  dir_.writeFile("web/app.js.gz", "stale");
  dir_.writeFile("web/sub/a.css.gz", std::string(kMaxPageFileBytes + 1, 'x'));
  dir_.makeDirectory("web/sub/deeper/b.js.gz");
  std::filesystem::create_symlink("../secret.gz", dir_.pathOf("web/index.html.gz"));
  std::filesystem::create_symlink("sub/page.gz", dir_.pathOf("web/in.html.gz"));  // inside: taken
  setModified("web/app.js", 2000, 5);
  setModified("web/app.js.gz", 2000, 4);  // a nanosecond older
  for (const char* name : {"web/index.html", "web/sub/a.css", "secret.gz"}) setModified(name, 3000);
  struct Case {
    const char* path;
    std::string body;
  };
  const Case cases[] = {
      {"/app.js", "export {};"},
      {"/sub/a.css", "p{}"},
      {"/sub/deeper/b.js", "b"},
      {"/", "<p>page</p>"},
      {"/in.html", gzipcopy::gzipOf("<p>page</p>")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::optional<PageFile> file = openPageFile(webroot(), c.path, {"", "", "gzip"});
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(bodyOf(*file), c.body);
    const bool compressed = std::string(c.path) == "/in.html";
    EXPECT_EQ(file->head.find("Content-Encoding: gzip") != std::string::npos, compressed);
    EXPECT_EQ(file->head.find("Vary: Accept-Encoding") != std::string::npos, compressed);
  }
}

// Whether FILE.gz is FILE's copy is told by its gzip trailer, never by its
// time: the previous release's copy, restored newer than the new file (cp -p,
// rsync -a, tar), is passed over, and a file touched without a change keeps
// its copy.
TEST_F(PageFilesTest, AGzipSiblingOfAnotherVersionIsPassedOverWhateverItsTime) {
  const struct {
    const char* name;
    std::string copy;
    long modified;  // the file's is 5000
    bool served;
  } cases[] = {
      {"the tool's own copy", gzipcopy::kAppJsByGzip, 5000, true},
      {"its own copy, older", gzipcopy::gzipOf("export {};"), 4000, true},
      {"the last release's, as long, newer", gzipcopy::gzipOf("export {}!"), 6000, false},
      {"the last release's, longer, newer", gzipcopy::gzipOf("export {}; // 1.2"), 6000, false},
      {"no gzip at all, newer", "export {};", 6000, false},
      {"a gzip header alone", gzipcopy::gzipOf("export {};").substr(0, 12), 6000, false},
      {"cut before its trailer", gzipcopy::gzipOf("export {};").substr(0, 22), 6000, false},
  };
  setModified("web/app.js", 5000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.writeFile("web/app.js.gz", c.copy);
    setModified("web/app.js.gz", c.modified);
    const std::optional<PageFile> file = openPageFile(webroot(), "/app.js", {"", "", "gzip"});
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(bodyOf(*file), c.served ? c.copy : "export {};");
    EXPECT_EQ(file->head.find("Content-Encoding: gzip") != std::string::npos, c.served);
  }
}

// The check reads the file once per version of the pair, not per request; a
// file changed since is checked again, and its old copy no longer served.
TEST_F(PageFilesTest, AGzipSiblingIsCheckedOncePerVersion) {
  dir_.writeFile("web/app.js.gz", gzipcopy::kAppJsByGzip);
  GzipCopies copies;
  for (int i = 0; i < 3; ++i) {
    const std::optional<PageFile> file =
        openPageFile(webroot(), "/app.js", {"", "", "gzip"}, &copies);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(bodyOf(*file), gzipcopy::kAppJsByGzip);
  }
  EXPECT_EQ(copies.filesChecked(), 1u);
  dir_.writeFile("web/app.js", "export {x};");
  setModified("web/app.js", 1000);  // and older than its copy
  const std::optional<PageFile> changed =
      openPageFile(webroot(), "/app.js", {"", "", "gzip"}, &copies);
  ASSERT_TRUE(changed.has_value());
  EXPECT_EQ(bodyOf(*changed), "export {x};");
  EXPECT_EQ(copies.filesChecked(), 2u);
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
