-- wrk script: POSTs the admission review in the file named by $WEBHOOK_REVIEW on every request.
-- (No response callback: it would make wrk parse every answer in Lua and load the shared CPUs.
-- Non-2xx answers show in wrk's summary, which webhook_load.sh checks.)
local f = assert(io.open(assert(os.getenv("WEBHOOK_REVIEW"), "WEBHOOK_REVIEW is not set"), "rb"))
wrk.method = "POST"
wrk.body = f:read("*a")
f:close()
wrk.headers["Content-Type"] = "application/json"
