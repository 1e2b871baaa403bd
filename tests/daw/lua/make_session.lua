-- Creates the session CFG.session: a stereo track "song" into the master bus with Cadenzor as its
-- only plug-in, the given controls set and the given automation lane in Play, and a stereo track
-- "marker" into the master bus with no plug-in, which the driver's clicks on it measure the
-- export against. The audio itself is placed by the driver in the saved XML: Ardour's Lua cannot
-- import without the GUI. One session per run: luasession 7.3 crashes when a second session is
-- created after close_session().

local s = CFG.session
start_engine()
print(string.format("cadenzor-daw: superclock %d", Temporal.superclock_ticks_per_second()))

if not create_session(s.dir, s.name, CFG.rate) then
	die("could not create the session " .. s.dir)
end
-- Outputs are auto-connected in the background (inputs not at all: the driver's config turns
-- that off); wire the tracks up ourselves so the saved state does not depend on when it ran.
-- Their inputs are left open: they play from disk, and the driver checks the saved session.
local master_in = Session:master_out():input()
local function new_track(name)
	local track = Session:new_audio_track(2, 2, nil, 1, name,
		ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front()
	track:input():disconnect_all(nil)
	track:output():disconnect_all(nil)
	for ch = 0, 1 do
		track:output():audio(ch):connect(master_in:audio(ch):name())
	end
	return track
end
local track = new_track("song")
new_track("marker")

local plugin = ARDOUR.LuaAPI.new_plugin(Session, CFG.plugin_id, ARDOUR.PluginType[CFG.plugin_type], "")
if plugin:isnil() then
	die("Ardour cannot load " .. CFG.plugin_id)
end
track:add_processor_by_index(plugin, 0, nil, true)

for _, c in ipairs(s.set) do
	plugin_control(plugin, c.name):set_value(c.value, PBD.GroupControlDisposition.NoGroup)
end
if s.lane then
	local control = plugin_control(plugin, s.lane.name)
	local list = control:alist()
	for _, point in ipairs(s.lane.points) do
		list:add(Temporal.timepos_t(point[1]), point[2], false, false)
	end
	control:set_automation_state(ARDOUR.AutoState.Play)
end

-- LV2 property changes reach the plug-in only in a later run(), and Ardour saves no value of its
-- own for them: without this wait the saved state misses them. A second is some fifty of the
-- Dummy backend's cycles, ample on a busy machine.
ARDOUR.LuaAPI.usleep(1000000)
print(string.format("cadenzor-daw: session %s latency %d", s.name, plugin:to_insert():signal_latency()))
report_controls(plugin, s.set)
Session:save_state("", false, false, false, false, false)
close_session()
print("cadenzor-daw: done")
