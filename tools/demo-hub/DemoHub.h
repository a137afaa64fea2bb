// DemoHub: the protocol side of a small NMDC hub, without sockets: every
// connection's login stage, nick, user information, unfinished line and waiting
// output. The I/O side feeds it bytes in any split and sends what it hands back;
// a connection lives from open() to close(), and the hub may ask for its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tools/demo-hub/DemoBot.h"

namespace tolvane {

using ConnectionId = std::uint64_t;

class DemoHub {
 public:
  static constexpr std::string_view kHubName = "Tolvane demo hub";
  // An unfinished line may grow to this many bytes; a longer one ends the
  // connection, so a client that never sends "|" cannot grow the hub's memory.
  static constexpr std::size_t kMaxLineLength = 64 * 1024;
  static constexpr std::size_t kMaxNickLength = 64;

  // The seed makes the locks; two hubs with one seed send the same locks.
  explicit DemoHub(std::uint64_t lockSeed);

  // A new connection; its output starts with the lock and the hub name.
  ConnectionId open();
  // Bytes the connection sent. Ignored once the hub wants it closed.
  void receive(ConnectionId id, std::string_view bytes);
  // The connection has ended (either side): its user leaves, the others hear
  // of it, and the id is forgotten.
  void close(ConnectionId id);

  // What waits to be sent to the connection; empty afterwards. Never holds a
  // zero byte: lines holding one are not taken in.
  std::string takeOutput(ConnectionId id);
  // The hub is done with the connection: send what waits, then end it.
  bool wantsClose(ConnectionId id) const;
  std::size_t connectionCount() const { return connections_.size(); }
  // One line per login and departure, for the console; empty afterwards.
  std::vector<std::string> takeLog();

 private:
  // Where a connection is in its login; chat counts from Online on.
  enum class Stage { Key, Nick, Greeted, Online, Closing };

  struct Connection {
    Stage stage = Stage::Key;
    std::string lock;
    std::string nick;
    std::string myInfo;  // the last user information, with its "|"
    std::string partial;
    std::string output;
    bool noHello = false;  // the client announced it needs no "$Hello" of others
  };

  void handleLine(ConnectionId id, Connection& c, std::string_view line);
  void handleCommand(ConnectionId id, Connection& c, std::string_view word, std::string_view rest);
  void checkKey(ConnectionId id, Connection& c, std::string_view key);
  void validateNick(ConnectionId id, Connection& c, std::string_view nick);
  void sendNickList(Connection& c);
  void takeMyInfo(ConnectionId id, Connection& c, std::string_view rest);
  void relayChat(Connection& c, std::string_view line);
  void relayPrivate(Connection& c, std::string_view rest);
  bool nickTaken(std::string_view nick) const;
  // Ends the connection from the hub's side: the user leaves now, the I/O
  // side closes it once its output is out.
  void refuse(ConnectionId id, Connection& c);
  void leave(ConnectionId id, Connection& c);
  void toOnline(std::string_view text);
  std::string newLock();

  std::map<ConnectionId, Connection> connections_;
  ConnectionId nextId_ = 1;
  std::mt19937_64 random_;
  DemoBot bot_;
  std::vector<std::string> log_;
};

}  // namespace tolvane
