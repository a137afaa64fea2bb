// The page folder served by the built service: which requests get a file,
// at any depth, which keep their API route, that a refused, missing or
// too big file is handled like any unknown request (logged, no reply), and
// that big files to clients that do not read leave others served.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gateway/PageFiles.h"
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
    const std::size_t from = service_->output().size();
    EXPECT_EQ(get(path).bytes, "");
    const std::size_t logged = waitFor("Web request '" + path + "'", from);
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
    const std::size_t from = service_->output().size();
    EXPECT_EQ(get(path).bytes, "");
    const std::size_t logged = waitFor("Web request '" + path + "'", from);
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

  const std::size_t from = service_->output().size();
  EXPECT_EQ(get("/over.js").bytes, "");
  waitFor("Malformed request.\n", waitFor("Web request '/over.js' (2)..\n", from));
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
