-- wrk's side of bench/https_scaleout.sh: keep-alive polls of registered web
-- users, and a count of the replies that are not what a poll of such a user
-- returns. The first script argument names a file with one CID a line; each
-- request is the poll path /CID of the next one, so the CID hash spreads the
-- load over the instances as real pages would. Each thread starts at its own
-- place in the list, so that the threads do not poll in step.
--
-- A valid reply is a 200 whose body begins with the line "0||" and holds no
-- "-1||" (a closed hub connection). wrk counts non-2xx replies itself; this
-- also catches a 200 from the wrong place (nginx's page files) or a web user
-- that has lost its hub.

local threads = {}

function setup(thread)
  thread:set("index", #threads)
  table.insert(threads, thread)
end

local requests = {}
local next_request
invalid = 0
first_invalid = ""

function init(args)
  for cid in io.lines(args[1]) do
    requests[#requests + 1] = wrk.format("GET", "/" .. cid)
  end
  next_request = (index * 7919) % #requests
end

function request()
  next_request = next_request % #requests + 1
  return requests[next_request]
end

function response(status, headers, body)
  if status ~= 200 or body:sub(1, 3) ~= "0||" or body:find("-1||", 1, true) then
    invalid = invalid + 1
    if first_invalid == "" then
      first_invalid = status .. " " .. body:sub(1, 80):gsub("\n", "\\n")
    end
  end
end

function done(summary, latency, requests)
  local total, first = 0, ""
  for _, thread in ipairs(threads) do
    total = total + thread:get("invalid")
    if first == "" then first = thread:get("first_invalid") end
  end
  io.write(string.format("invalid replies: %d %s\n", total, first))
end
