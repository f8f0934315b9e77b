-- Headless render of one VST 2.4 instrument in a throw-away session, for
-- ardour7-lua (luasession). Driven by the environment:
--   QX_SESSION_DIR  folder for the session (made by create_session)
--   QX_PLUGIN_ID    the plug-in's unique id, as Ardour's VST cache lists it
--                   (for an LV2 plug-in: its URI)
--   QX_PLUGIN_TYPE  LXVST (default) or LV2
--   QX_NOTES        "NOTE@START:LENGTH[:VELOCITY],..." as quorlix-host --notes takes
--                   them: times in quarter notes, NOTE 0..127 or a name (C3 = 60)
--   QX_SECONDS      length of the bounce
--   QX_RATE         session sample rate
-- Prints "QX PARAM index name" for each parameter (for LV2 the input
-- controls, each also as "QX RANGE index lower upper enumeration toggled
-- integer"), "QX FILE path" for each
-- output's bounced file and "QX DONE" at the end; "QX ERROR text" on failure.

local function fail(text)
  print("QX ERROR " .. text)
  io.stdout:flush()
  error(text)
end

local dir = os.getenv("QX_SESSION_DIR") or fail("QX_SESSION_DIR is not set")
local plugin_id = os.getenv("QX_PLUGIN_ID") or fail("QX_PLUGIN_ID is not set")
local plugin_type = os.getenv("QX_PLUGIN_TYPE") or "LXVST"
local notes_text = os.getenv("QX_NOTES") or ""
local seconds = tonumber(os.getenv("QX_SECONDS") or "4")
local rate = tonumber(os.getenv("QX_RATE") or "48000")

-- Anything that lists or creates plug-ins needs the session first.
if not create_session(dir, "render", rate) then fail("create_session failed") end
local length = math.floor(seconds * Session:nominal_sample_rate())

local tracks = Session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
  ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), true, ARDOUR.PluginInfo(), nil, nil, 1, "Notes",
  ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
local track = nil
for t in tracks:iter() do track = t end
tracks = nil
if not track then fail("no MIDI track") end

-- There is no call that makes a MIDI region: bouncing the empty track
-- without a processor gives an empty one.
local empty = track:bounce_range(0, length, ARDOUR.InterThreadInfo(), ARDOUR.LuaAPI.nil_proc(), false, "notes")
if empty:isnil() then fail("bounce of the empty MIDI track failed") end
local midi_region = empty:to_midiregion()
local model = midi_region:midi_source(0):model()

local function beats(quarters)
  local whole = math.floor(quarters)
  return Temporal.Beats(whole, math.floor((quarters - whole) * 1920 + 0.5))
end

local expected = 0
local diff = model:new_note_diff_command("notes")
-- NOTE as a number or a name: C3 = 60, C-2 = 0, sharps '#', flats 'b'.
local function note_number(text)
  if string.match(text, "^%d+$") then return tonumber(text) end
  local letter, accidental, octave = string.match(text, "^([A-Ga-g])([#b]?)(-?%d+)$")
  if not letter then return nil end
  local classes = { C = 0, D = 2, E = 4, F = 5, G = 7, A = 9, B = 11 }
  local n = classes[string.upper(letter)] + (accidental == "#" and 1 or 0) - (accidental == "b" and 1 or 0)
  return 12 * (tonumber(octave) + 2) + n
end

for item in string.gmatch(notes_text, "[^,]+") do
  local name, s, l, v = string.match(item, "^%s*([^@%s]+)@([%d.]+):([%d.]+):?(%d*)%s*$")
  local n = name and note_number(name)
  if not n or n > 127 then fail("bad note '" .. item .. "' (form: NOTE@START:LENGTH[:VELOCITY])") end
  v = (v ~= "" and tonumber(v)) or 100
  diff:add(ARDOUR.LuaAPI.new_noteptr(0, beats(tonumber(s)), beats(tonumber(l)), n, v))
  expected = expected + 1
end
model:apply_command(Session, diff)
diff = nil

local region = ARDOUR.RegionFactory.clone_region(midi_region, true, false)
local playlist = track:playlist()
playlist:add_region(region, Temporal.timepos_t(0), 1, false, 0, 0, false)

-- The butler re-renders the playlist some cycles later: wait until a bounce
-- of the track's MIDI holds every note.
local ready = false
for _ = 1, 200 do
  local probe = track:bounce_range(0, length, ARDOUR.InterThreadInfo(), ARDOUR.LuaAPI.nil_proc(), false, "probe")
  local count = 0
  if not probe:isnil() then
    for _ in ARDOUR.LuaAPI.note_list(probe:to_midiregion():midi_source(0):model()):iter() do count = count + 1 end
  end
  probe = nil
  if count >= expected then ready = true break end
  ARDOUR.LuaAPI.usleep(20000)
end
if not ready then fail("the playlist never held the notes") end

-- The plug-in goes in after the region: an instrument created with the
-- track made exports fail under valgrind ("Port already exists").
local lv2 = plugin_type == "LV2"
local proc = ARDOUR.LuaAPI.new_plugin(Session, plugin_id, lv2 and ARDOUR.PluginType.LV2 or ARDOUR.PluginType.LXVST, "")
if proc:isnil() then fail("Ardour does not know a " .. (lv2 and "LV2" or "VST") .. " plug-in with id " .. plugin_id) end
track:add_processor_by_index(proc, 0, nil, true)
local plug = proc:to_insert():plugin(0)
print("QX NAME " .. plug:name())
local listed = 0
for i = 0, plug:parameter_count() - 1 do
  if not lv2 then
    print("QX PARAM " .. i .. " " .. plug:parameter_label(i))
  elseif plug:parameter_is_input(i) and plug:parameter_is_control(i) then
    print("QX PARAM " .. listed .. " " .. plug:parameter_label(i))
    local _, t = plug:get_parameter_descriptor(i, ARDOUR.ParameterDescriptor())
    local pd = t[2]
    print(string.format("QX RANGE %d %g %g %s %s %s", listed, pd.lower, pd.upper,
      tostring(pd.enumeration), tostring(pd.toggled), tostring(pd.integer_step)))
    listed = listed + 1
  end
end

-- Processing up to the plug-in: its own outputs, one mono file each.
local out = track:bounce_range(0, length, ARDOUR.InterThreadInfo(), proc, true, "out")
if out:isnil() then fail("the bounce through the plug-in failed") end
local audio = out:to_audioregion()
for i = 0, audio:n_channels() - 1 do
  print("QX FILE " .. audio:source(i):to_filesource():path())
end
print("QX DONE")
io.stdout:flush()

-- Every reference into the session goes before the session does.
audio = nil out = nil plug = nil proc = nil region = nil playlist = nil
model = nil midi_region = nil empty = nil track = nil
collectgarbage()
collectgarbage()
close_session()
