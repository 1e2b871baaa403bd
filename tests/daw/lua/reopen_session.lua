-- Opens a saved session, reports what the plug-in's controls came back as, and saves it again,
-- so the next export reads a state Ardour itself wrote from the restored plug-in.

start_engine()
if not load_session(CFG.dir, CFG.name) then
	die("could not open the session " .. CFG.dir)
end
ARDOUR.LuaAPI.usleep(300000)
local plugin = cadenzor_on(Session:route_by_name("song"))
report_controls(plugin, CFG.controls)
Session:save_state("", false, false, false, false, false)
close_session()
print("cadenzor-daw: done")
