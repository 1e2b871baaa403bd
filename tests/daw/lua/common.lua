-- Shared by the session scripts. The driver prepends a `CFG` table with the plug-in to load and
-- the values to give it, in the units Ardour's controls take (VST3: normalised 0..1, LV2: the
-- property's own range).

function die(message)
	print("cadenzor-daw: error: " .. message)
	os.exit(1)
end

function start_engine()
	if not AudioEngine:set_backend("None (Dummy)", "", "") then
		die("the None (Dummy) backend is not available (is hide-dummy-backend 0 in the config?)")
	end
end

-- VST3 controls carry the parameter's display name; JUCE's LV2 parameters are patch properties,
-- which Ardour names "property-<URI>:<id>". The driver hands over the name to look for.
function plugin_control(proc, name)
	local auto = proc:to_automatable()
	for param in auto:all_automatable_params():iter() do
		local control = auto:automation_control(param, false)
		if not control:isnil() and control:name() == name then
			return control
		end
	end
	die("the plug-in has no control named " .. name)
end

function cadenzor_on(route)
	for i = 0, 16 do
		local proc = route:nth_plugin(i)
		if proc:isnil() then break end
		if proc:name() == "Cadenzor" then return proc end
	end
	die("no Cadenzor on track " .. route:name())
end

function report_controls(proc, controls)
	for _, c in ipairs(controls) do
		print(string.format("cadenzor-daw: value %s %.9g", c.id, plugin_control(proc, c.name):get_value()))
	end
end
