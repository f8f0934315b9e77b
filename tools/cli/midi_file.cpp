/*
 * Turns the bytes of a Standard MIDI File into one time-ordered list of messages with times in
 * seconds, and writes a list of notes as a one-track file. ReadMidiFile loads the bytes and
 * ParseMidiFile walks the track chunks twice, first counting, then storing. It next builds a tempo
 * map from the tempo events of all tracks, merges the tracks by tick and works out the seconds.
 * The time queries on MidiFile search that map, so they need a file that was parsed successfully.
 * WriteMidiFile shares nothing with the reading side.
 */
#include "tools/cli/midi_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qxcli {
namespace {

// Big-endian, as MIDI files store numbers. The caller must have checked that four bytes are there.
// Each byte is widened first, as shifting a promoted int by 24 could overflow it.
std::uint32_t Be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}
std::uint32_t Be16(const std::uint8_t* p) { return (std::uint32_t{p[0]} << 8) | p[1]; }

// Reads a variable-length quantity (at most four bytes) inside [p, end).
bool ReadVarLen(const std::uint8_t*& p, const std::uint8_t* end, std::uint32_t& value) {
  // Each byte adds seven bits, highest first, and a set top bit means another byte follows: 0x81
  // 0x48 gives 1 * 128 + 72 = 200. p moves past what was read. The result is false if the data
  // ends early or a fourth byte still asks for more.
  value = 0;
  for (int i = 0; i < 4; ++i) {
    if (p >= end) return false;
    const std::uint8_t b = *p++;
    value = (value << 7) | (b & 0x7F);
    if (!(b & 0x80)) return true;
  }
  return false;
}

// Program change (0xC0) and channel pressure (0xD0) carry one data byte, the other channel
// messages two. Meant for 0x80 to 0xEF only; ParseTrack deals with higher values before it asks.
int DataBytes(std::uint8_t status) {
  const std::uint8_t kind = status & 0xF0;
  return (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
}

struct RawTempo {
  // Absolute, counted from the start of the track, not the delta stored in the file.
  std::uint64_t tick;
  std::uint32_t micros;
  std::int32_t track;
  std::size_t order;
};

// Reads one track. With `messages` and `tempos` null it only counts them,
// so the second pass can reserve exactly what the file holds.
bool ParseTrack(const std::uint8_t* p, const std::uint8_t* end, std::int32_t track,
                std::vector<MidiMessage>* messages, std::vector<RawTempo>* tempos,
                std::size_t& messageCount, std::size_t& tempoCount, std::uint64_t& lastTick,
                std::string& error) {
  std::uint64_t tick = 0;
  // The last channel status, which later messages may leave out; 0 means there is none to reuse.
  // After 90 3C 64, the bytes 10 3C 00 are a delta of 16 and another 0x90 message.
  std::uint8_t running = 0;
  char where[64];
  while (p < end) {
    std::uint32_t delta = 0;
    if (!ReadVarLen(p, end, delta)) {
      std::snprintf(where, sizeof where, "track %d: bad delta time", track + 1);
      error = where;
      return false;
    }
    tick += delta;
    // A delta time must be followed by an event. A track that simply stops after a whole event is
    // accepted, even without an end-of-track event.
    if (p >= end) {
      std::snprintf(where, sizeof where, "track %d: event cut off", track + 1);
      error = where;
      return false;
    }
    std::uint8_t status = *p;
    if (status == 0xFF) {
      ++p;
      if (p >= end) break;
      const std::uint8_t type = *p++;
      std::uint32_t len = 0;
      // Compares the length with the bytes left instead of forming p + len, which could point past
      // the buffer.
      if (!ReadVarLen(p, end, len) || len > static_cast<std::size_t>(end - p)) {
        std::snprintf(where, sizeof where, "track %d: meta event cut off", track + 1);
        error = where;
        return false;
      }
      if (type == 0x51 && len == 3) {
        const std::uint32_t micros =
            (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
        // The value is microseconds per quarter note: 07 A1 20 is 500000, or 120 BPM. Zero is
        // ignored because tempoAtSeconds and quartersAtSeconds divide by it.
        if (micros > 0) {
          if (tempos) tempos->push_back({tick, micros, track, tempos->size()});
          ++tempoCount;
        }
      }
      p += len;
      // Done before the end-of-track test, so silence before the end marker counts towards the
      // file's length.
      lastTick = std::max(lastTick, tick);
      if (type == 0x2F) break;  // end of track
      // Meta and system exclusive events cancel the running status, so the next channel message
      // must bring its own.
      running = 0;
      continue;
    }
    if (status == 0xF0 || status == 0xF7) {
      ++p;
      std::uint32_t len = 0;
      if (!ReadVarLen(p, end, len) || len > static_cast<std::size_t>(end - p)) {
        std::snprintf(where, sizeof where, "track %d: system exclusive cut off", track + 1);
        error = where;
        return false;
      }
      p += len;
      running = 0;
      lastTick = std::max(lastTick, tick);
      continue;
    }
    if (status & 0x80) {
      if (status >= 0xF0) {
        std::snprintf(where, sizeof where, "track %d: unexpected status 0x%02X", track + 1, status);
        error = where;
        return false;
      }
      running = status;
      // Only a real status byte is stepped over. Under running status, p already stands on the
      // first data byte and must stay there.
      ++p;
    } else if (running == 0) {
      std::snprintf(where, sizeof where, "track %d: data byte without a status", track + 1);
      error = where;
      return false;
    }
    status = running;
    const int n = DataBytes(status);
    if (end - p < n) {
      std::snprintf(where, sizeof where, "track %d: message cut off", track + 1);
      error = where;
      return false;
    }
    MidiMessage m;
    m.tick = tick;
    m.status = status;
    m.data1 = p[0] & 0x7F;
    m.data2 = n == 2 ? (p[1] & 0x7F) : 0;
    // Counts the status byte too: 3 for a note-on, 2 for a program change, whose data2 is set to
    // 0.
    m.length = static_cast<std::uint8_t>(n + 1);
    m.track = track;
    p += n;
    if (messages) messages->push_back(m);
    ++messageCount;
    lastTick = std::max(lastTick, tick);
  }
  return true;
}

}  // namespace

namespace {

// The tempo point in force at `key` (the last one not after it).
template <typename Key>
const TempoPoint& PointAt(const std::vector<TempoPoint>& map, Key key, Key TempoPoint::*field) {
  // upper_bound finds the first point after key, and the one before it is in force. With points at
  // ticks 0, 480 and 960, key 480 yields the point at 480. A key before the first point gets the
  // first. The map must be sorted by the field and not empty.
  const auto after = std::upper_bound(map.begin(), map.end(), key,
                                      [field](Key k, const TempoPoint& t) { return k < t.*field; });
  return after == map.begin() ? map.front() : *(after - 1);
}

double SecondsFrom(const TempoPoint& point, std::uint64_t tick, std::int32_t ticksPerQuarter) {
  // With 480 ticks per quarter and a point at tick 960, 1.0 s and 400000 microseconds, tick 1440
  // gives 1.0 + 0.4 = 1.4 s. The tick must not lie before the point, as the subtraction is
  // unsigned.
  return point.seconds +
         static_cast<double>(tick - point.tick) * point.microsPerQuarter * 1e-6 / ticksPerQuarter;
}

}  // namespace

double MidiFile::secondsAtTick(std::uint64_t tick) const {
  // A ticksPerQuarter of 0 marks a file timed in SMPTE frames, where ticks have a fixed length and
  // tempo plays no part.
  if (ticksPerQuarter <= 0)
    return ticksPerSecond > 0.0 ? static_cast<double>(tick) / ticksPerSecond : 0.0;
  return SecondsFrom(PointAt(tempoMap, tick, &TempoPoint::tick), tick, ticksPerQuarter);
}

double MidiFile::quartersAtSeconds(double seconds) const {
  const TempoPoint& point = PointAt(tempoMap, seconds, &TempoPoint::seconds);
  return point.quarters + (seconds - point.seconds) / (point.microsPerQuarter * 1e-6);
}

double MidiFile::tempoAtSeconds(double seconds) const {
  return 60e6 / PointAt(tempoMap, seconds, &TempoPoint::seconds).microsPerQuarter;
}

bool ParseMidiFile(const std::uint8_t* data, std::size_t size, MidiFile& out, std::string& error) {
  out = MidiFile{};
  if (!data || size < 14 || Be32(data) != 0x4D546864u) {  // "MThd"
    error = "not a Standard MIDI File (no MThd header)";
    return false;
  }
  const std::uint32_t headerLength = Be32(data + 4);
  // A header longer than 6 bytes is accepted and its extra bytes are skipped. size - 8 cannot
  // wrap, since at least 14 bytes were required above.
  if (headerLength < 6 || headerLength > size - 8) {
    error = "not a Standard MIDI File (bad header length)";
    return false;
  }
  out.format = static_cast<std::int32_t>(Be16(data + 8));
  const std::uint32_t declaredTracks = Be16(data + 10);
  const std::uint32_t division = Be16(data + 12);
  if (out.format > 2) {
    error = "unknown MIDI file format " + std::to_string(out.format);
    return false;
  }
  if (out.format == 2) {
    error = "MIDI file format 2 (independent patterns) is not supported; use format 0 or 1";
    return false;
  }
  if (division & 0x8000) {
    // The high byte is the negated frame rate, the low byte the ticks per frame. 0xE728 is -25 and
    // 40, so 25 * 40 = 1000 ticks per second. A rate of 29 stands for 29.97.
    const int fps = -static_cast<int>(static_cast<std::int8_t>(division >> 8));
    const int perFrame = static_cast<int>(division & 0xFF);
    if (fps <= 0 || perFrame <= 0) {
      error = "bad SMPTE time division";
      return false;
    }
    out.ticksPerQuarter = 0;
    out.ticksPerSecond = (fps == 29 ? 29.97 : fps) * perFrame;
  } else {
    if (division == 0) {
      error = "time division of 0 ticks per quarter note";
      return false;
    }
    out.ticksPerQuarter = static_cast<std::int32_t>(division);
  }

  std::vector<RawTempo> tempos;
  std::int32_t track = 0;
  // The first pass stores nothing and only sizes the vectors. As both passes read the same bytes,
  // a damaged track is reported before a message is stored.
  for (int pass = 0; pass < 2; ++pass) {
    const bool store = pass == 1;
    std::size_t messageCount = 0, tempoCount = 0;
    std::size_t pos = 8 + headerLength;
    track = 0;
    while (pos + 8 <= size) {
      const std::uint32_t id = Be32(data + pos);
      const std::uint32_t length = Be32(data + pos + 4);
      pos += 8;
      if (length > size - pos) {
        // A truncated last track is read as far as it goes, as players do.
        if (id != 0x4D54726Bu) break;
      }
      // Shorter than length only for a cut-off last track. Chunks of other kinds are stepped over
      // by their length.
      const std::size_t take = std::min<std::size_t>(length, size - pos);
      if (id == 0x4D54726Bu) {  // "MTrk"
        if (!ParseTrack(data + pos, data + pos + take, track, store ? &out.messages : nullptr,
                        store ? &tempos : nullptr, messageCount, tempoCount, out.lastTick, error))
          return false;
        ++track;
      }
      pos += take;
    }
    if (track == 0) {
      error = "MIDI file holds no track";
      return false;
    }
    if (!store) {
      out.messages.reserve(messageCount);
      tempos.reserve(tempoCount);
    }
  }
  // The number of track chunks found, whatever the header declares.
  out.trackCount = track;
  (void)declaredTracks;

  // Tempo map: every track's tempo events (format 1 files keep them in the
  // first track, but some writers do not), in tick order; at equal ticks the
  // later one in file order wins.
  const auto tempoByTick = [](const RawTempo& a, const RawTempo& b) { return a.tick < b.tick; };
  if (!std::is_sorted(tempos.begin(), tempos.end(), tempoByTick))
    std::stable_sort(tempos.begin(), tempos.end(), tempoByTick);
  out.tempoMap.reserve(tempos.size() + 1);
  // Guarantees a point at tick 0, so the map is never empty, as PointAt requires. A tempo event at
  // tick 0 overwrites its tempo instead of adding a second point.
  out.tempoMap.push_back(TempoPoint{});
  for (const RawTempo& t : tempos) {
    if (t.tick == out.tempoMap.back().tick) {
      out.tempoMap.back().microsPerQuarter = t.micros;
    } else {
      TempoPoint point;
      point.tick = t.tick;
      point.microsPerQuarter = t.micros;
      out.tempoMap.push_back(point);
    }
  }
  std::vector<RawTempo>().swap(tempos);
  // SMPTE files have 0 here, and the divisions below need at least 1.
  const std::int32_t perQuarter = std::max(out.ticksPerQuarter, 1);
  // Each point builds on the one before, so the order matters. At 500000 microseconds and 480
  // ticks per quarter, a change at tick 960 gets 1.0 s and 2 quarters.
  for (std::size_t i = 1; i < out.tempoMap.size(); ++i) {
    const TempoPoint& prev = out.tempoMap[i - 1];
    out.tempoMap[i].seconds = SecondsFrom(prev, out.tempoMap[i].tick, perQuarter);
    out.tempoMap[i].quarters =
        prev.quarters + static_cast<double>(out.tempoMap[i].tick - prev.tick) / perQuarter;
  }

  // Each track is in time order already; only files of several tracks need
  // the merge, and a one-track file is never copied.
  const auto byTick = [](const MidiMessage& a, const MidiMessage& b) { return a.tick < b.tick; };
  // Stable, so at equal ticks a track's messages keep their order and earlier tracks come first.
  if (!std::is_sorted(out.messages.begin(), out.messages.end(), byTick))
    std::stable_sort(out.messages.begin(), out.messages.end(), byTick);
  // One walk along the tempo map, as the messages are in time order.
  std::size_t point = 0;
  // Right only for ticks that never go down, because point never moves back.
  const auto secondsAt = [&](std::uint64_t tick) {
    if (out.ticksPerQuarter <= 0) return out.secondsAtTick(tick);
    while (point + 1 < out.tempoMap.size() && out.tempoMap[point + 1].tick <= tick) ++point;
    return SecondsFrom(out.tempoMap[point], tick, out.ticksPerQuarter);
  };
  for (MidiMessage& m : out.messages) m.seconds = secondsAt(m.tick);
  out.lengthSeconds = out.secondsAtTick(out.lastTick);
  return true;
}

bool ReadMidiFile(const std::string& path, MidiFile& out, std::string& error) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = "cannot open " + path;
    return false;
  }
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[65536];
  std::size_t n;
  constexpr std::size_t kMaxSize = 64u << 20;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
    bytes.insert(bytes.end(), buffer, buffer + n);
    // Checked after each block, so at most one buffer more than the limit is held.
    if (bytes.size() > kMaxSize) {
      std::fclose(f);
      error = path + ": larger than 64 MB, not a MIDI file";
      return false;
    }
  }
  std::fclose(f);
  // An empty file may give a null pointer here, which ParseMidiFile refuses along with files that
  // are too short.
  if (!ParseMidiFile(bytes.data(), bytes.size(), out, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

namespace {

void PutVarLen(std::vector<std::uint8_t>& out, std::uint64_t value) {
  // Four groups of seven bits are the most the format allows. The groups are collected lowest
  // first and written in reverse, so 200 comes out as 0x81 0x48. The do loop makes 0 produce one
  // byte.
  value &= 0x0FFFFFFF;
  std::uint8_t bytes[4];
  int n = 0;
  do {
    bytes[n++] = static_cast<std::uint8_t>(value & 0x7F);
    value >>= 7;
  } while (value && n < 4);
  for (int i = n - 1; i >= 0; --i)
    out.push_back(static_cast<std::uint8_t>(bytes[i] | (i ? 0x80 : 0)));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

}  // namespace

std::vector<std::uint8_t> WriteMidiFile(const std::vector<MidiNote>& notes,
                                        std::int32_t ticksPerQuarter, double bpm,
                                        const std::string& trackName) {
  struct Ev {
    std::uint64_t tick;
    int order;  // note-offs first at equal ticks
    std::uint8_t bytes[3];
  };
  std::vector<Ev> events;
  for (const MidiNote& n : notes) {
    const std::uint8_t ch = n.channel & 0x0F;
    events.push_back({n.start, 1, {static_cast<std::uint8_t>(0x90 | ch), n.note, n.velocity}});
    // At least one tick long. With length 0 the note-off would sort ahead of its own note-on and
    // the note would not end.
    events.push_back({n.start + std::max<std::uint64_t>(n.length, 1),
                      0,
                      {static_cast<std::uint8_t>(0x80 | ch), n.note, 0}});
  }
  // Where a key is struck again on the tick its last note ends, the note-off has to come first, or
  // it would cut the new note. Stability keeps chords in the order given.
  std::stable_sort(events.begin(), events.end(), [](const Ev& a, const Ev& b) {
    return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
  });

  std::vector<std::uint8_t> track;
  // Track name, tempo and a 4/4 time signature at tick 0.
  track.push_back(0);
  track.push_back(0xFF);
  track.push_back(0x03);
  PutVarLen(track, trackName.size());
  track.insert(track.end(), trackName.begin(), trackName.end());
  const double safeBpm = (bpm > 0.0 && std::isfinite(bpm)) ? bpm : 120.0;
  // Rounded to whole microseconds: 120 BPM gives 500000, 92 BPM gives 652174. The three bytes are
  // written highest first.
  const auto micros = static_cast<std::uint32_t>(std::lround(60e6 / safeBpm));
  const std::uint8_t tempo[] = {0x00,
                                0xFF,
                                0x51,
                                0x03,
                                static_cast<std::uint8_t>(micros >> 16),
                                static_cast<std::uint8_t>(micros >> 8),
                                static_cast<std::uint8_t>(micros)};
  track.insert(track.end(), std::begin(tempo), std::end(tempo));
  // The denominator is stored as a power of two, so 4 and 2 mean 4/4. Then come 24 MIDI clocks per
  // click and 8 thirty-second notes per quarter.
  const std::uint8_t timeSig[] = {0x00, 0xFF, 0x58, 0x04, 4, 2, 24, 8};
  track.insert(track.end(), std::begin(timeSig), std::end(timeSig));
  std::uint64_t now = 0;
  for (const Ev& e : events) {
    // Events hold absolute ticks while the file wants the distance from the previous event. The
    // sort above keeps that difference from going below zero.
    PutVarLen(track, e.tick - now);
    now = e.tick;
    track.insert(track.end(), e.bytes, e.bytes + 3);
  }
  const std::uint8_t endOfTrack[] = {0x00, 0xFF, 0x2F, 0x00};
  track.insert(track.end(), std::begin(endOfTrack), std::end(endOfTrack));

  // A header of 6 bytes, format 0, one track. The division that follows must be 1 to 32767,
  // because its top bit would mean SMPTE timing.
  std::vector<std::uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1};
  file.push_back(static_cast<std::uint8_t>(ticksPerQuarter >> 8));
  file.push_back(static_cast<std::uint8_t>(ticksPerQuarter));
  file.insert(file.end(), {'M', 'T', 'r', 'k'});
  // The chunk length precedes the data, which is why the whole track is built in its own vector
  // first.
  Put32(file, static_cast<std::uint32_t>(track.size()));
  file.insert(file.end(), track.begin(), track.end());
  return file;
}

}  // namespace qxcli
