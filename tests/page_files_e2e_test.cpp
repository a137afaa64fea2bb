// The page folder served by the built service: which requests get a file,
// at any depth, which keep their API route, that a refused, missing or
// too big file is handled like any unknown request (logged, no reply), that
// big files to clients that do not read leave others served, and a reload's
// 304 and the compressed copies beside the files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gateway/http/PageFiles.h"
#include "tests/support/GzipCopy.h"
#include "tests/support/WebApiFixture.h"

using namespace tolvane;

namespace {

using namespace webapi_e2e;

class PageFilesE2E : public WebApiE2E {
 protected:
  void SetUp() override {
    dir_.makeDirectory("web");
    dir_.makeDirectory("web/css");
    dir_.makeDirectory("web/css/deep");
    dir_.writeFile("web/index.html", "<p>page</p>");
    dir_.writeFile("web/css/site.css", "p{}");
    dir_.makeDirectory("web/css/deep/er");
    dir_.writeFile("web/css/deep/x.css", "q{}");
    dir_.writeFile("web/css/deep/er/y.js", "y");
    dir_.writeFile("web/logo.png", "\x89PNG\0\r\n"s);
    std::filesystem::create_symlink("../tolvane.ini", dir_.pathOf("web/ini.txt"));
  }

  // The body of a served file, checked against the head of its kind.
  std::string fileBody(const std::string& path, const std::string& type) {
    const Answer answer = get(path);
    EXPECT_TRUE(answer.ended);
    const std::size_t headEnd = answer.bytes.find("\r\n\r\n");
    if (headEnd == std::string::npos) {
      ADD_FAILURE() << "no file for " << path << ": '" << answer.bytes << "'";
      return "";
    }
    const std::string head = answer.bytes.substr(0, headEnd + 2);
    const std::string body = answer.bytes.substr(headEnd + 4);
    EXPECT_EQ(head.substr(0, 17), "HTTP/1.1 200 OK\r\n");
    EXPECT_NE(head.find("\r\nContent-Type: " + type + "\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"),
              std::string::npos)
        << head;
    EXPECT_NE(head.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos) << head;
    return body;
  }

  // A GET of the path with more header lines ("Name: value\r\n" each).
  Answer getWith(const std::string& path, const std::string& headers) {
    return exchange("GET " + path + " HTTP/1.1\r\nHost: t\r\n" + headers + "\r\n");
  }

  // The value of a header line of a reply's head; "" when it has none.
  static std::string headerOf(const std::string& reply, const std::string& name) {
    const std::size_t headEnd = reply.find("\r\n\r\n");
    const std::size_t at = reply.find("\r\n" + name + ": ");
    if (at == std::string::npos || at > headEnd) return "";
    const std::size_t from = at + name.size() + 4;
    return reply.substr(from, reply.find("\r\n", from) - from);
  }

  static std::string bodyOf(const std::string& reply) {
    const std::size_t headEnd = reply.find("\r\n\r\n");
    return headEnd == std::string::npos ? "" : reply.substr(headEnd + 4);
  }

  void setModified(const std::string& name, long seconds) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, dir_.pathOf(name).c_str(), times, 0), 0);
  }
};

TEST_F(PageFilesE2E, FilesForUnknownCidsApiRoutesForTheRest) {
  FakeHub hub;
  startService(hub.port(), 60000, 1000, "webroot=web\n");
  waitFor("--> Chat page served from 'web'.\n");

  EXPECT_EQ(fileBody("/", "text/html; charset=utf-8"), "<p>page</p>");
  EXPECT_EQ(fileBody("/index.html?api=x", "text/html; charset=utf-8"), "<p>page</p>");
  EXPECT_EQ(fileBody("/css/site.css", "text/css; charset=utf-8"), "p{}");
  EXPECT_EQ(fileBody("/logo.png", "image/png"), "\x89PNG\0\r\n"s);
  const std::size_t served = waitFor("Web request '/logo.png' (2)..\n");
  waitFor("Served a page file.\n", served);

  // Refused or missing: no reply at all, logged as before.
  for (const std::string path : {"/ini.txt", "/../tolvane.ini", "/%2e%2e/tolvane.ini",
                                 "/css/..%2f..%2ftolvane.ini", "/missing.html", "/css"}) {
    SCOPED_TRACE(path);
    const std::string shown = loggedPath(path);  // no page file: its CID as a tag
    const std::size_t from = service_->output().size();
    EXPECT_EQ(get(path).bytes, "");
    const std::size_t logged = waitFor("Web request '" + shown + "'", from);
    waitFor("Malformed request.\n", logged);
  }

  // A file at any depth is served, even where its path has the four
  // elements of a creating request.
  EXPECT_EQ(fileBody("/css/deep/x.css", "text/css; charset=utf-8"), "q{}");
  EXPECT_EQ(fileBody("/css/deep/er/y.js", "text/javascript; charset=utf-8"), "y");
  EXPECT_EQ(hub.connectionCount(), 0u);

  // A CID that names a folder of the page may be created; its requests take
  // the API's route except where they name a page file.
  EXPECT_EQ(get("/css/x/nick").bytes, framed("0||"));
  waitFor("New hub 0x");
  ASSERT_TRUE(hub.waitForConnections(1));
  EXPECT_EQ(get("/css/deep/other").bytes.substr(0, 17), "HTTP/1.1 200 OK\r\n");
  EXPECT_EQ(pollBody("/css"), "0||\n");
  EXPECT_EQ(fileBody("/css/site.css", "text/css; charset=utf-8"), "p{}");
}

// A web user under an empty CID, or under one that names a page file, would
// answer "/" (or that file) with its polls to every visitor: such creating
// requests are refused like malformed ones, and the files stay served.
TEST_F(PageFilesE2E, NoWebUserSquatsOnAPageFile) {
  FakeHub hub;
  startService(hub.port(), 60000, 1000, "webroot=web\n");
  waitFor("--> Chat page served from 'web'.\n");
  for (const std::string path :
       {"//x/nick", "/index.html/x/nick", "/%69ndex.html/x/nick", "/logo.png/say/x"}) {
    SCOPED_TRACE(path);
    const std::string shown = loggedPath(path);  // no page file: its CID as a tag
    const std::size_t from = service_->output().size();
    EXPECT_EQ(get(path).bytes, "");
    const std::size_t logged = waitFor("Web request '" + shown + "'", from);
    waitFor("Malformed request.\n", logged);
  }
  // The query is no part of a file's path: this is the page, not a CID.
  EXPECT_EQ(fileBody("/?api=x/x/nick", "text/html; charset=utf-8"), "<p>page</p>");
  EXPECT_EQ(fileBody("/", "text/html; charset=utf-8"), "<p>page</p>");
  EXPECT_EQ(fileBody("/?api=x", "text/html; charset=utf-8"), "<p>page</p>");
  EXPECT_EQ(fileBody("/index.html", "text/html; charset=utf-8"), "<p>page</p>");
  EXPECT_EQ(fileBody("/css/site.css", "text/css; charset=utf-8"), "p{}");
  EXPECT_EQ(fileBody("/logo.png", "image/png"), "\x89PNG\0\r\n"s);
  EXPECT_EQ(service_->output().find("New hub"), std::string::npos);
  EXPECT_EQ(hub.connectionCount(), 0u);
}

// Clients that ask for the biggest file served and never read hold their
// replies open, while others are served; a reader that comes late gets every
// byte, and a file one byte over the limit is not served at all.
TEST_F(PageFilesE2E, BigFilesToClientsThatDoNotReadLeaveOthersServed) {
  std::string big(kMaxPageFileBytes, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7) % 26);
  dir_.writeFile("web/big.js", big);
  dir_.writeFile("web/over.js", std::string(kMaxPageFileBytes + 1, 'x'));
  FakeHub hub;
  startService(hub.port(), 60000, 30000, "webroot=web\n");
  createUser(hub, "by", "bystander");

  std::vector<loopback::Peer> stalled;
  for (int i = 0; i < 20; ++i) {
    stalled.push_back(loopback::connectTo(webport_));
    ASSERT_TRUE(stalled.back().sendAll("GET /big.js HTTP/1.1\r\nHost: t\r\n\r\n"));
  }
  for (loopback::Peer& peer : stalled) ASSERT_TRUE(loopback::waitForReadableBytes(peer.fd(), 1));
  EXPECT_EQ(pollBody("/by"), "0||\n");
  EXPECT_EQ(fileBody("/", "text/html; charset=utf-8"), "<p>page</p>");

  const std::string reply = stalled.front().readUntilEnd(kPatienceMs);
  const std::size_t headEnd = reply.find("\r\n\r\n");
  ASSERT_NE(headEnd, std::string::npos);
  EXPECT_NE(reply.find("\r\nContent-Length: " + std::to_string(big.size()) + "\r\n"),
            std::string::npos);
  EXPECT_TRUE(reply.compare(headEnd + 4, std::string::npos, big) == 0)
      << "a reply of " << reply.size() - headEnd - 4 << " bytes";

  // Not served, so no page file: its first element is shown as a CID is.
  const std::string over = tagOf("over.js");
  const std::size_t from = service_->output().size();
  EXPECT_EQ(get("/over.js").bytes, "");
  waitFor("Malformed request.\n", waitFor("Web request '/" + over + "' (2)..\n", from));
}

// A reload costs a 304: the file's reply names its tag and date, and a
// request that sends either back gets the 304's head alone. A changed file
// is sent whole again.
TEST_F(PageFilesE2E, AReloadWithTheValidatorsGetsA304) {
  FakeHub hub;
  startService(hub.port(), 60000, 1000, "webroot=web\n");
  const Answer first = get("/css/site.css");
  EXPECT_EQ(bodyOf(first.bytes), "p{}");
  const std::string tag = headerOf(first.bytes, "ETag");
  const std::string date = headerOf(first.bytes, "Last-Modified");
  EXPECT_EQ(tag.front(), '"') << first.bytes;
  EXPECT_EQ(date.substr(date.size() - 4), " GMT") << first.bytes;

  const std::string notModified =
      "HTTP/1.1 304 Not Modified\r\nCache-Control: public, max-age=300\r\nETag: " + tag +
      "\r\nLast-Modified: " + date +
      "\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n";
  for (const std::string& headers :
       {"If-None-Match: " + tag + "\r\n", "if-none-match: \"x\", W/" + tag + "\r\n",
        "If-Modified-Since: " + date + "\r\n"}) {
    SCOPED_TRACE(headers);
    const std::size_t from = service_->output().size();
    const Answer reload = getWith("/css/site.css", headers);
    EXPECT_TRUE(reload.ended);
    EXPECT_EQ(reload.bytes, notModified);
    waitFor("Served a page file.\n", waitFor("Web request '/css/site.css' (3)..\n", from));
  }
  // Another tag, even with a date that would do: the whole file.
  EXPECT_EQ(
      bodyOf(getWith("/css/site.css", "If-None-Match: \"x\"\r\nIf-Modified-Since: " + date + "\r\n")
                 .bytes),
      "p{}");

  dir_.writeFile("web/css/site.css", "p{color:red}");
  const Answer changed = getWith("/css/site.css", "If-None-Match: " + tag + "\r\n");
  EXPECT_EQ(bodyOf(changed.bytes), "p{color:red}");
  EXPECT_NE(headerOf(changed.bytes, "ETag"), tag);
}

// FILE.gz beside FILE goes, compressed, only to a client that takes gzip and
// only while it is FILE's own copy; a missing, stale or escaping copy leaves
// FILE served as it is.
TEST_F(PageFilesE2E, AFreshGzipSiblingGoesOnlyToClientsThatTakeGzip) {
  const std::string compressed = gzipcopy::gzipOf("p{}");
  dir_.writeFile("web/css/site.css.gz", compressed);
  dir_.writeFile("outside.gz", "outside");
  std::filesystem::create_symlink("../outside.gz", dir_.pathOf("web/index.html.gz"));
  setModified("web/css/site.css", 1000000);
  setModified("web/css/site.css.gz", 1000000);
  setModified("web/index.html", 1000000);
  setModified("outside.gz", 2000000);
  FakeHub hub;
  startService(hub.port(), 60000, 1000, "webroot=web\n");

  const Answer gz = getWith("/css/site.css", "Accept-Encoding: gzip, deflate, br\r\n");
  EXPECT_EQ(bodyOf(gz.bytes), compressed);
  EXPECT_EQ(headerOf(gz.bytes, "Content-Type"), "text/css; charset=utf-8");
  EXPECT_EQ(headerOf(gz.bytes, "Content-Encoding"), "gzip");
  EXPECT_EQ(headerOf(gz.bytes, "Content-Length"), std::to_string(compressed.size()));
  EXPECT_EQ(headerOf(gz.bytes, "Vary"), "Accept-Encoding");
  const std::string gzTag = headerOf(gz.bytes, "ETag");
  EXPECT_EQ(gzTag.substr(gzTag.size() - 4), "-gz\"");
  const Answer reload =
      getWith("/css/site.css", "Accept-Encoding: gzip\r\nIf-None-Match: " + gzTag + "\r\n");
  EXPECT_EQ(reload.bytes.substr(0, 27), "HTTP/1.1 304 Not Modified\r\n");
  EXPECT_EQ(bodyOf(reload.bytes), "");
  EXPECT_EQ(headerOf(reload.bytes, "Vary"), "Accept-Encoding");

  for (const std::string headers :
       {"", "Accept-Encoding: gzip;q=0, br\r\n", "Accept-Encoding: identity\r\n"}) {
    SCOPED_TRACE(headers);
    const Answer plain = getWith("/css/site.css", headers);
    EXPECT_EQ(bodyOf(plain.bytes), "p{}");
    EXPECT_EQ(headerOf(plain.bytes, "Content-Encoding"), "");
    EXPECT_EQ(headerOf(plain.bytes, "Vary"), "Accept-Encoding");
    EXPECT_NE(headerOf(plain.bytes, "ETag"), gzTag);
  }

  // The previous release's copy, kept newer than the new file (as cp -p,
  // rsync -a or tar leave it), is passed over, as is one that leads out of
  // the folder and one that is not there.
  dir_.writeFile("web/css/site.css", "q{}");
  setModified("web/css/site.css", 1500000);
  setModified("web/css/site.css.gz", 2000000);
  EXPECT_EQ(bodyOf(getWith("/css/site.css", "Accept-Encoding: gzip\r\n").bytes), "q{}");
  for (const std::string path : {"/css/site.css", "/", "/logo.png"}) {
    SCOPED_TRACE(path);
    const Answer plain = getWith(path, "Accept-Encoding: gzip\r\n");
    EXPECT_NE(bodyOf(plain.bytes), compressed);
    EXPECT_EQ(bodyOf(plain.bytes).find("outside"), std::string::npos);
    EXPECT_EQ(headerOf(plain.bytes, "Content-Encoding"), "");
    EXPECT_EQ(headerOf(plain.bytes, "Vary"), "");
  }
  EXPECT_EQ(bodyOf(getWith("/", "Accept-Encoding: gzip\r\n").bytes), "<p>page</p>");
  // The copies themselves are no page files.
  EXPECT_EQ(get("/css/site.css.gz").bytes, "");
}

TEST_F(PageFilesE2E, WithoutWebrootNoFileIsServed) {
  FakeHub hub;
  startService(hub.port());
  EXPECT_EQ(get("/").bytes, "");
  EXPECT_EQ(get("/index.html").bytes, "");
  EXPECT_EQ(service_->output().find("Chat page"), std::string::npos);
  // An empty CID is no web user's, with or without a page folder.
  EXPECT_EQ(get("//x/nick").bytes, "");
  waitFor("Web request '//x/nick' (4)..\n");
  EXPECT_EQ(hub.connectionCount(), 0u);
}

}  // namespace
