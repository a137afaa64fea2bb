// LoginOutcome: how one hub login went, as the web users note it when it
// is decided and the turn loop hands it to status/HubHealth each turn; kept
// here so the web users need not know how the hub's health is judged.
#pragma once

#include <string>

namespace tolvane {

// Why a login ended before the hub's greeting.
enum class LoginFailure { Unresolved, Refused, NoAnswer };

// How one hub login went, for the hub's health; status/HubHealth judges them.
struct LoginOutcome {
  bool greeted = false;
  LoginFailure failure = LoginFailure::Refused;
  // Beside the greeting: the hub let the nick in, or closed the login
  // before it did with these last words.
  bool joined = false;
  bool refusedBeforeLogin = false;
  std::string words;
};

}  // namespace tolvane
