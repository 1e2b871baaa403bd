-- A throw-away session to list the plug-ins Ardour knows (list_plugins needs an open session).
-- On the first run this also writes the scan log the VST3 cache is then checked against.

start_engine()
if not create_session(CFG.dir, CFG.name, CFG.rate) then
	die("could not create the session " .. CFG.dir)
end
for info in ARDOUR.LuaAPI.list_plugins():iter() do
	if info.name == "Cadenzor" then
		print(string.format("cadenzor-daw: plugin %d %s", info.type, info.unique_id))
	end
end
close_session()
print("cadenzor-daw: done")
