--[[
Tolvane's companion script for PtokaX 0.5 (Lua 5.3).

Every web user of a Tolvane gateway reaches the hub from the gateway's one
address. Without this script a kick of one web user temp-bans that address,
and so every later visitor. With it, for connections from the addresses
listed in `gateways` below (and only those):

- "$MyIP ADDRESS VERSION|", which Tolvane sends first with `hubmyip = 1`, is
  taken (PtokaX would close the connection on this unknown command) and the
  visitor's address kept for that user;
- a kick, a temporary ban or a ban of such a user ($Kick, the chat commands
  !kick, !tempban and !ban, in main chat or to the hub's bot, and a redirect,
  $OpForceMove) ends that connection alone: the user is sent one line that
  Tolvane understands, "$TolvaneEnd KIND SECONDS REASON|", then disconnected.
  The hub bans the nick (never the gateway's address) and Tolvane refuses
  the visitor's address and nick for the time named;
- operators see the visitor's address: "!getip NICK" answers it, and the
  hub's report of the kick names it.

Install: copy this file to the hub's scripts/ folder, list it in
cfg/Scripts.pxt ("tolvane.lua<TAB>=<TAB>1"), set `gateways` below, and
restart the scripts (!restartscripts) or the hub.
]]

-- The addresses the Tolvane service connects to the hub from, as PtokaX shows
-- them (IPv4 dotted quads; the loopback address when both run on one host).
local gateways = {
  ["127.0.0.1"] = true,
}

-- How long a ban without end keeps the visitor out, in seconds: ten digits at
-- most (the form Tolvane takes), shown to the visitor as for good.
local foreverSeconds = 3153600000

-- Setting ids of PtokaX 0.5.2 (core/SettingIds.h): DefaultTempBanTime (in
-- minutes) and the chat commands' prefixes.
local SETSHORT_DEFAULT_TEMP_BAN_TIME = 16
local SETTXT_CHAT_COMMANDS_PREFIXES = 30

-- The visitor's address by the user's record (uptr), from its $MyIP on; the
-- record's address goes with the connection.
local visitors = {}
-- The reason an operator gave in "is kicking NICK because: REASON", for the
-- $Kick that follows it, by the kicked nick.
local kickReasons = {}

local function fromGateway(user)
  return user ~= nil and gateways[user.sIP] == true
end

local function visitorAddress(user)
  return visitors[user.uptr]
end

-- NMDC's escapes, so the reason stays one field of one line.
local function escape(text)
  return (text:gsub("&", "&amp;"):gsub("|", "&#124;"):gsub("%$", "&#36;"))
end

local function unescape(text)
  return (text:gsub("&#36;", "$"):gsub("&#124;", "|"):gsub("&amp;", "&"))
end

local function hubSec()
  return Core.GetHubSecAlias() or "PtokaX"
end

local function tell(user, text)
  Core.SendToUser(user, "<" .. hubSec() .. "> " .. escape(text) .. "|")
end

local function allowed(user, permission)
  local rights = ProfMan.GetProfilePermissions(user.iProfile)
  return rights ~= nil and rights[permission] == true
end

-- A time as PtokaX's commands write it ("30m", "2h", "1d", "1w", "1M", "1Y";
-- a bare number is minutes) into seconds, or nil.
local units = { m = 60, h = 3600, d = 86400, w = 604800, M = 2592000, Y = 31536000 }
local function seconds(time)
  local count, unit = time:match("^(%d+)([mhdwMY]?)$")
  if count == nil then return nil end
  local total = tonumber(count) * units[unit == "" and "m" or unit]
  if total >= foreverSeconds then return foreverSeconds end
  return total
end

local function defaultTempBanSeconds()
  return (SetMan.GetNumber(SETSHORT_DEFAULT_TEMP_BAN_TIME) or 20) * 60
end

-- Ends one web user: its line to Tolvane, a ban of its nick alone for the
-- hub's own memory, the operator told with the visitor's address, and the
-- connection closed. `kind` is kick, tempban, ban or redirect.
local function endVisitor(operator, target, kind, time, reason)
  local nick = target.sNick
  local address = visitorAddress(target) or "unknown"
  Core.SendToUser(target, "$TolvaneEnd " .. kind .. " " .. string.format("%d", time) .. " " ..
    escape(reason) .. "|")
  local by = operator.sNick
  if kind == "ban" then
    BanMan.BanNick(nick, reason, by)
  elseif kind ~= "redirect" and time > 0 then
    BanMan.TempBanNick(nick, math.max(1, time // 60), reason, by)
  end
  Core.Disconnect(target)
  local told = nick .. " (visitor " .. address .. ", through the gateway " .. target.sIP .. ")"
  if kind == "redirect" then
    tell(operator, told .. " was redirected to " .. reason .. ".")
  else
    tell(operator, told .. " was " .. (kind == "kick" and "kicked" or "banned") ..
      (reason ~= "" and (": " .. reason) or "") .. ".")
  end
end

function UnknownArrival(user, data)
  if not fromGateway(user) then return false end
  local address = data:match("^%$MyIP (%d+%.%d+%.%d+%.%d+) %d%.%d|$")
  if address == nil then return false end
  visitors[user.uptr] = address
  return true
end

function UserDisconnected(user)
  visitors[user.uptr] = nil
  kickReasons[user.sNick] = nil
end
RegDisconnected = UserDisconnected
OpDisconnected = UserDisconnected

-- "$Kick NICK|" from a client's kick button.
function KickArrival(user, data)
  local nick = data:match("^%$Kick ([^|]+)|$")
  local target = nick and Core.GetUser(nick)
  if not fromGateway(target) or not allowed(user, "bKick") then return false end
  endVisitor(user, target, "kick", defaultTempBanSeconds(), kickReasons[nick] or "")
  kickReasons[nick] = nil
  return true
end

-- "$OpForceMove $Who:NICK$Where:ADDRESS$Msg:REASON|"
function OpForceMoveArrival(user, data)
  local nick, where = data:match("^%$OpForceMove %$Who:([^$]+)%$Where:([^$]*)%$Msg:")
  local target = nick and Core.GetUser(nick)
  if not fromGateway(target) or not allowed(user, "bRedirect") then return false end
  endVisitor(user, target, "redirect", 0, where)
  return true
end

-- A chat command, in main chat or in a private message to the hub: true when
-- this script acted on it, so the hub does not.
local function command(user, text)
  local prefixes = SetMan.GetString(SETTXT_CHAT_COMMANDS_PREFIXES) or "!"
  local prefix = text:sub(1, 1)
  if prefix == "" or not prefixes:find(prefix, 1, true) then return false end
  local word, rest = text:sub(2):match("^(%a+)%s*(.*)$")
  if word == nil then return false end
  word = word:lower()
  if word == "getip" then
    local target = Core.GetUser(rest)
    if target == nil or not allowed(user, "bGetInfo") then return false end
    if fromGateway(target) then
      tell(user, target.sNick .. " comes from " .. (visitorAddress(target) or "an address not named") ..
        " through the gateway " .. target.sIP .. ".")
    else
      tell(user, target.sNick .. " comes from " .. target.sIP .. ".")
    end
    return true
  end
  local nick, after = rest:match("^(%S+)%s*(.*)$")
  local target = nick and Core.GetUser(nick)
  if not fromGateway(target) then return false end
  if word == "kick" and allowed(user, "bKick") then
    endVisitor(user, target, "kick", defaultTempBanSeconds(), after)
  elseif word == "ban" and allowed(user, "bBan") then
    endVisitor(user, target, "ban", foreverSeconds, after)
  elseif word == "tempban" and allowed(user, "bTempBan") then
    local time, reason = after:match("^(%S+)%s*(.*)$")
    local length = time and seconds(time)
    if length == nil then return false end -- the hub answers how to write it
    endVisitor(user, target, "tempban", length, reason)
  else
    return false
  end
  return true
end

-- "<NICK> TEXT|": a chat command, or a kick message whose reason the $Kick
-- behind it takes.
function ChatArrival(user, data)
  local text = data:match("^<[^>]+> (.*)|$")
  if text == nil then return false end
  text = unescape(text)
  local kicked, reason = text:match("is kicking (%S+) because: (.*)$")
  if kicked ~= nil then kickReasons[kicked] = reason end
  return command(user, text)
end

-- "$To: BOT From: NICK $<NICK> TEXT|": the same commands sent to the hub.
function ToArrival(user, data)
  local to, text = data:match("^%$To: (%S+) From: %S+ %$<[^>]+> (.*)|$")
  if text == nil or to ~= hubSec() then return false end
  return command(user, unescape(text))
end
