-- Wireshark dissector for the two protocols of the Brelvix IP Config Tool and its units.
--
--   brelvix_disc  discovery datagrams: the 8-byte request to UDP port 5000 and the unit's
--                 74- or 106-byte reply, sent to UDP port 8082 of the asking host
--   brelvix_cmd   command frames on TCP port 6000: a 14-byte header, the payload and a
--                 CRC-16/MODBUS over both; the network configuration record of GET
--                 replies and SET requests is decoded field by field
--
-- Written for Wireshark 4.0 (Lua 5.2). Without installing anything:
--   wireshark -X lua_script:tools/wireshark/brelvix.lua
--   tshark -X lua_script:tools/wireshark/brelvix.lua -r capture.pcapng -V
-- or copy the file to ~/.local/lib/wireshark/plugins/.
--
-- Every length is checked before bytes are read, so damaged input ends up as expert
-- information in the tree (group "Malformed" where the wire format is broken), never as a
-- Lua error. Multi-byte numbers are little-endian; addresses are four octets, first first.

-- Wireshark loads its plugin folders first: a copy installed there and one given with
-- -X lua_script cannot both register the protocols, so the later one steps aside and says
-- which copy is in use.
local this_file = debug.getinfo(1, "S").source:gsub("^@", "")
-- (package.loaded is shared by every script; plain globals are not.)
local loaded_from = package.loaded["brelvix_dissector"]
if loaded_from then
    io.stderr:write(string.format("brelvix.lua: %s skipped, already loaded from %s\n",
        this_file, loaded_from))
    return
end
package.loaded["brelvix_dissector"] = this_file

local bit = bit32 or bit

---------------------------------------------------------------------------------------
-- Shared helpers

-- The units' text fields: UTF-8 with invalid sequences dropped (the maximal invalid
-- prefix at a time, as the tool does), then NULs removed from both ends. A NUL inside the
-- text stays in the tool's record; Wireshark strings end at a NUL, so it is shown as \0.
local function utf8_sequence(s, i, n)
    local lead = s:byte(i)
    if lead < 0x80 then
        return 1
    end
    local need, lo, hi = 0, 0x80, 0xBF
    if lead >= 0xC2 and lead <= 0xDF then
        need = 2
    elseif lead >= 0xE0 and lead <= 0xEF then
        need = 3
        if lead == 0xE0 then
            lo = 0xA0
        elseif lead == 0xED then
            hi = 0x9F
        end
    elseif lead >= 0xF0 and lead <= 0xF4 then
        need = 4
        if lead == 0xF0 then
            lo = 0x90
        elseif lead == 0xF4 then
            hi = 0x8F
        end
    else
        return -1
    end
    for k = 1, need - 1 do
        if i + k > n then
            return -k
        end
        local c = s:byte(i + k)
        local ok
        if k == 1 then
            ok = c >= lo and c <= hi
        else
            ok = c >= 0x80 and c <= 0xBF
        end
        if not ok then
            return -k
        end
    end
    return need
end

local function unit_text(raw)
    local kept = {}
    local i, n = 1, #raw
    while i <= n do
        local len = utf8_sequence(raw, i, n)
        if len > 0 then
            kept[#kept + 1] = raw:sub(i, i + len - 1)
            i = i + len
        else
            i = i - len
        end
    end
    local text = table.concat(kept):gsub("^%z+", ""):gsub("%z+$", "")
    return (text:gsub("%z", "\\0"))
end

-- Adds a text field: the bytes highlighted, the value as the tool reads it.
local function add_text(tree, field, range)
    return tree:add(field, range, unit_text(range:raw()))
end

local function ipv4_text(range)
    return string.format("%d.%d.%d.%d", range(0, 1):uint(), range(1, 1):uint(),
        range(2, 1):uint(), range(3, 1):uint())
end

-- The protocol column and the info column are shared by every PDU of a packet: the first
-- one sets them, later ones (several frames in one segment) append.
local function set_columns(pinfo, protocol, info)
    if tostring(pinfo.cols.protocol) == protocol then
        pinfo.cols.info:append(" | " .. info)
    else
        pinfo.cols.protocol:set(protocol)
        pinfo.cols.info:set(info)
    end
end

---------------------------------------------------------------------------------------
-- Discovery datagrams

local DISCOVERY_MAGIC = 0x4C444152 -- on the wire 52 41 44 4C
local DISCOVERY_REQUEST_PORT = 5000
local DISCOVERY_REPLY_PORT = 8082
local DISCOVERY_REQUEST_SIZE = 8
local DISCOVERY_REPLY_MIN_SIZE = 74
local DISCOVERY_REPLY_PART_NUMBER_SIZE = 106

local disc = Proto("brelvix_disc", "Brelvix Discovery")

local disc_types = { [1] = "Request", [2] = "Reply" }

local df = {
    magic = ProtoField.uint32("brelvix_disc.magic", "Magic", base.HEX),
    version = ProtoField.uint8("brelvix_disc.version", "Version", base.DEC),
    type = ProtoField.uint8("brelvix_disc.type", "Type", base.DEC, disc_types),
    sequence = ProtoField.uint16("brelvix_disc.sequence", "Sequence", base.DEC),
    product_name = ProtoField.string("brelvix_disc.product_name", "Product name"),
    product_model = ProtoField.string("brelvix_disc.product_model", "Product model"),
    serial_number = ProtoField.string("brelvix_disc.serial_number", "Serial number"),
    ip = ProtoField.ipv4("brelvix_disc.ip", "Unit address"),
    mac = ProtoField.ether("brelvix_disc.mac", "MAC address"),
    tcp_port = ProtoField.uint16("brelvix_disc.tcp_port", "TCP command port", base.DEC),
    udp_port = ProtoField.uint16("brelvix_disc.udp_port", "UDP port", base.DEC),
    firmware = ProtoField.string("brelvix_disc.firmware", "Firmware version"),
    fw_major = ProtoField.uint8("brelvix_disc.firmware.major", "Major", base.DEC),
    fw_minor = ProtoField.uint8("brelvix_disc.firmware.minor", "Minor", base.DEC),
    fw_patch = ProtoField.uint8("brelvix_disc.firmware.patch", "Patch", base.DEC),
    fw_build = ProtoField.uint8("brelvix_disc.firmware.build", "Build", base.DEC),
    part_number = ProtoField.string("brelvix_disc.part_number", "Part number"),
    trailing = ProtoField.bytes("brelvix_disc.trailing", "Bytes after the last field"),
}
disc.fields = {
    df.magic, df.version, df.type, df.sequence, df.product_name, df.product_model,
    df.serial_number, df.ip, df.mac, df.tcp_port, df.udp_port, df.firmware, df.fw_major,
    df.fw_minor, df.fw_patch, df.fw_build, df.part_number, df.trailing,
}

local de = {
    bad_magic = ProtoExpert.new("brelvix_disc.bad_magic", "Wrong magic: not a discovery datagram",
        expert.group.MALFORMED, expert.severity.ERROR),
    too_short = ProtoExpert.new("brelvix_disc.too_short", "Datagram shorter than its type needs",
        expert.group.MALFORMED, expert.severity.ERROR),
    unknown_type = ProtoExpert.new("brelvix_disc.unknown_type", "Unknown datagram type",
        expert.group.MALFORMED, expert.severity.WARN),
    trailing = ProtoExpert.new("brelvix_disc.trailing_bytes", "Bytes after the last field (ignored)",
        expert.group.PROTOCOL, expert.severity.NOTE),
    captured_short = ProtoExpert.new("brelvix_disc.captured_short",
        "The capture holds fewer bytes than the datagram", expert.group.UNDECODED,
        expert.severity.WARN),
}
disc.experts = { de.bad_magic, de.too_short, de.unknown_type, de.trailing, de.captured_short }

local function dissect_discovery_reply(tvb, tree, size)
    add_text(tree, df.product_name, tvb(8, 16))
    add_text(tree, df.product_model, tvb(24, 16))
    add_text(tree, df.serial_number, tvb(40, 16))
    tree:add(df.ip, tvb(56, 4))
    tree:add(df.mac, tvb(60, 6))
    tree:add_le(df.tcp_port, tvb(66, 2))
    tree:add_le(df.udp_port, tvb(68, 2))
    local fw = tvb(70, 4)
    local fw_tree = tree:add(df.firmware, fw, ipv4_text(fw))
    fw_tree:add(df.fw_major, tvb(70, 1))
    fw_tree:add(df.fw_minor, tvb(71, 1))
    fw_tree:add(df.fw_patch, tvb(72, 1))
    fw_tree:add(df.fw_build, tvb(73, 1))
    local used = DISCOVERY_REPLY_MIN_SIZE
    if size >= DISCOVERY_REPLY_PART_NUMBER_SIZE then
        add_text(tree, df.part_number, tvb(74, 32))
        used = DISCOVERY_REPLY_PART_NUMBER_SIZE
    end
    return used, string.format("Discovery reply: %s %s %s fw %s", ipv4_text(tvb(56, 4)),
        tostring(tvb(60, 6):ether()), unit_text(tvb(40, 16):raw()), ipv4_text(fw))
end

function disc.dissector(tvb, pinfo, tree)
    local size = tvb:len()
    local reported = tvb:reported_len()
    local subtree = tree:add(disc, tvb())
    if size < 6 then
        subtree:add_proto_expert_info(de.too_short,
            string.format("Datagram of %d bytes: too short for magic and type", reported))
        set_columns(pinfo, "BRELVIX-DISC", "Discovery datagram [Malformed: too short]")
        return size
    end
    subtree:add_le(df.magic, tvb(0, 4))
    if tvb(0, 4):le_uint() ~= DISCOVERY_MAGIC then
        subtree:add_proto_expert_info(de.bad_magic, string.format(
            "Wrong magic 0x%08X (expected 0x%08X)", tvb(0, 4):le_uint(), DISCOVERY_MAGIC))
        set_columns(pinfo, "BRELVIX-DISC", "Discovery datagram [Malformed: wrong magic]")
        return size
    end
    subtree:add(df.version, tvb(4, 1))
    subtree:add(df.type, tvb(5, 1))
    local dtype = tvb(5, 1):uint()
    if size >= 8 then
        subtree:add_le(df.sequence, tvb(6, 2))
    end

    local needed, used, info
    if dtype == 1 then
        needed = DISCOVERY_REQUEST_SIZE
    elseif dtype == 2 then
        needed = DISCOVERY_REPLY_MIN_SIZE
    else
        subtree:add_proto_expert_info(de.unknown_type,
            string.format("Unknown datagram type %d (1 request, 2 reply)", dtype))
        set_columns(pinfo, "BRELVIX-DISC", string.format("Discovery datagram of type %d", dtype))
        return size
    end
    if size < needed then
        if reported >= needed then
            subtree:add_proto_expert_info(de.captured_short, string.format(
                "Only %d of the datagram's %d bytes were captured", size, reported))
        else
            subtree:add_proto_expert_info(de.too_short, string.format(
                "%s of %d bytes: at least %d needed", disc_types[dtype], reported, needed))
        end
        set_columns(pinfo, "BRELVIX-DISC",
            string.format("Discovery %s [Malformed: %d bytes]", disc_types[dtype]:lower(), reported))
        return size
    end
    if dtype == 1 then
        used, info = DISCOVERY_REQUEST_SIZE, "Discovery request"
    else
        used, info = dissect_discovery_reply(tvb, subtree, size)
    end
    subtree:set_len(used)
    if reported > used then
        local t = subtree:add(df.trailing, tvb(used, size - used))
        t:add_proto_expert_info(de.trailing,
            string.format("%d bytes after the last field (ignored)", reported - used))
    end
    set_columns(pinfo, "BRELVIX-DISC", info)
    return size
end

---------------------------------------------------------------------------------------
-- Command frames

local FRAME_MAGIC = 0xAA55AA55 -- on the wire 55 AA 55 AA
local FRAME_HEADER_SIZE = 14
local FRAME_CRC_SIZE = 2
local COMMAND_PORT = 6000

local CMD_RESET = 7
local CMD_GET = 0x30
local CMD_SET = 0x31
local CMD_SAVE = 0x34

local GET_RECORD_SIZE = 42 -- validity, 3 bytes, then the fields
local SET_RECORD_SIZE = 40 -- the fields, then the bytes 1 and 0

local command_names = {
    [CMD_RESET] = "RESET",
    [CMD_GET] = "GET",
    [CMD_SET] = "SET",
    [CMD_SAVE] = "SAVE",
}

-- A value for every byte: 0 is the one success of SET and SAVE, 1 the one valid record.
local status_names = { [0] = "Success" }
local validity_names = { [0] = "Invalid" }
for i = 1, 255 do
    status_names[i] = "Refused"
    validity_names[i] = i == 1 and "Valid" or "Invalid"
end

local cmd = Proto("brelvix_cmd", "Brelvix Command")

local cf = {
    direction = ProtoField.uint8("brelvix_cmd.direction", "Direction", base.DEC,
        { [0] = "Request (to the unit)", [1] = "Reply (from the unit)" }),
    magic = ProtoField.uint32("brelvix_cmd.magic", "Magic", base.HEX),
    version = ProtoField.uint8("brelvix_cmd.version", "Version", base.DEC),
    command = ProtoField.uint8("brelvix_cmd.command", "Command", base.DEC, command_names),
    command_name = ProtoField.string("brelvix_cmd.command_name", "Command name"),
    length = ProtoField.uint16("brelvix_cmd.length", "Payload length", base.DEC),
    timestamp = ProtoField.uint32("brelvix_cmd.timestamp", "Timestamp (ms since 1970, low 32 bits)",
        base.DEC),
    timestamp_time = ProtoField.absolute_time("brelvix_cmd.timestamp.time",
        "Timestamp as time (nearest the capture time)", base.UTC),
    sequence = ProtoField.uint16("brelvix_cmd.sequence", "Sequence", base.DEC),
    payload = ProtoField.bytes("brelvix_cmd.payload", "Payload"),
    crc = ProtoField.uint16("brelvix_cmd.crc", "CRC", base.HEX),
    crc_computed = ProtoField.uint16("brelvix_cmd.crc.computed", "Computed CRC", base.HEX),
    crc_status = ProtoField.uint8("brelvix_cmd.crc.status", "CRC status", base.DEC,
        { [0] = "Bad", [1] = "Good" }),
    status = ProtoField.uint8("brelvix_cmd.status", "Status", base.DEC, status_names),
    extra = ProtoField.bytes("brelvix_cmd.extra", "Bytes after the record"),

    valid = ProtoField.uint8("brelvix_cmd.config.valid", "Validity", base.DEC, validity_names),
    reserved = ProtoField.bytes("brelvix_cmd.config.reserved", "Not interpreted"),
    local_ip = ProtoField.ipv4("brelvix_cmd.config.local_ip", "Unit address"),
    gateway = ProtoField.ipv4("brelvix_cmd.config.gateway", "Gateway"),
    subnet = ProtoField.ipv4("brelvix_cmd.config.subnet", "Subnet mask"),
    broadcast = ProtoField.ipv4("brelvix_cmd.config.broadcast", "Broadcast address"),
    remote_ip = ProtoField.ipv4("brelvix_cmd.config.remote_ip", "Remote address"),
    mac = ProtoField.ether("brelvix_cmd.config.mac", "MAC address"),
    tcp_port = ProtoField.uint16("brelvix_cmd.config.tcp_port", "TCP port", base.DEC),
    udp_port = ProtoField.uint16("brelvix_cmd.config.udp_port", "UDP port", base.DEC),
    remote_udp_port = ProtoField.uint16("brelvix_cmd.config.remote_udp_port", "Remote UDP port",
        base.DEC),
    discovery_port = ProtoField.uint16("brelvix_cmd.config.discovery_port", "Discovery port",
        base.DEC),
    broadcast_port = ProtoField.uint16("brelvix_cmd.config.broadcast_port", "Broadcast port",
        base.DEC),
    config_source = ProtoField.uint8("brelvix_cmd.config.config_source", "Config source", base.DEC),
    use_flash_config = ProtoField.uint8("brelvix_cmd.config.use_flash_config", "Use flash config",
        base.DEC),
    set_tail = ProtoField.bytes("brelvix_cmd.config.set_tail", "Closing bytes (always 01 00)"),
}
cmd.fields = {
    cf.direction, cf.magic, cf.version, cf.command, cf.command_name, cf.length, cf.timestamp,
    cf.timestamp_time, cf.sequence, cf.payload, cf.crc, cf.crc_computed, cf.crc_status, cf.status, cf.extra,
    cf.valid, cf.reserved, cf.local_ip, cf.gateway, cf.subnet, cf.broadcast, cf.remote_ip,
    cf.mac, cf.tcp_port, cf.udp_port, cf.remote_udp_port, cf.discovery_port,
    cf.broadcast_port, cf.config_source, cf.use_flash_config, cf.set_tail,
}

local ce = {
    bad_magic = ProtoExpert.new("brelvix_cmd.bad_magic", "Wrong frame magic",
        expert.group.MALFORMED, expert.severity.ERROR),
    bad_crc = ProtoExpert.new("brelvix_cmd.bad_crc", "CRC does not match",
        expert.group.CHECKSUM, expert.severity.WARN),
    captured_short = ProtoExpert.new("brelvix_cmd.captured_short",
        "The capture holds fewer bytes than the frame", expert.group.UNDECODED,
        expert.severity.WARN),
    past_data = ProtoExpert.new("brelvix_cmd.length_past_data",
        "Frame length runs past the data", expert.group.MALFORMED, expert.severity.ERROR),
    truncated_record = ProtoExpert.new("brelvix_cmd.truncated_record",
        "Configuration record cut short", expert.group.MALFORMED, expert.severity.ERROR),
    invalid_config = ProtoExpert.new("brelvix_cmd.invalid_config",
        "Configuration not marked valid: the tool does not use it", expert.group.RESPONSE_CODE,
        expert.severity.WARN),
    refused = ProtoExpert.new("brelvix_cmd.refused", "The unit refused the command",
        expert.group.RESPONSE_CODE, expert.severity.WARN),
    empty_reply = ProtoExpert.new("brelvix_cmd.empty_reply",
        "Reply without a status byte: the tool takes it as a failure", expert.group.RESPONSE_CODE,
        expert.severity.WARN),
    extra = ProtoExpert.new("brelvix_cmd.extra_bytes", "Bytes after the record",
        expert.group.PROTOCOL, expert.severity.NOTE),
    bad_tail = ProtoExpert.new("brelvix_cmd.bad_set_tail", "SET record does not end in 01 00",
        expert.group.PROTOCOL, expert.severity.WARN),
    unexpected_payload = ProtoExpert.new("brelvix_cmd.unexpected_payload",
        "Payload on a command that carries none", expert.group.PROTOCOL, expert.severity.NOTE),
}
cmd.experts = {
    ce.bad_magic, ce.bad_crc, ce.captured_short, ce.past_data, ce.truncated_record, ce.invalid_config, ce.refused,
    ce.empty_reply, ce.extra, ce.bad_tail, ce.unexpected_payload,
}

cmd.prefs.port = Pref.uint("Command port", COMMAND_PORT,
    "TCP port of the units' command protocol (the tool's default is 6000)")

-- CRC-16/MODBUS: reflected polynomial 0xA001, start 0xFFFF, no final XOR; one table
-- lookup per byte.
local crc_table = {}
for i = 0, 255 do
    local crc = i
    for _ = 1, 8 do
        if bit.band(crc, 1) == 1 then
            crc = bit.bxor(bit.rshift(crc, 1), 0xA001)
        else
            crc = bit.rshift(crc, 1)
        end
    end
    crc_table[i] = crc
end

local function crc16(raw)
    local crc = 0xFFFF
    for i = 1, #raw do
        local index = bit.band(bit.bxor(crc, raw:byte(i)), 0xFF)
        crc = bit.bxor(bit.rshift(crc, 8), crc_table[index])
    end
    return crc
end

-- The header keeps the low 32 bits of the sender's clock in ms: the full time is the one
-- of those values nearest the capture time (they repeat every 49.7 days).
local TIMESTAMP_WRAP = 4294967296
local function timestamp_time(low, capture_seconds)
    local capture_ms = math.floor(capture_seconds * 1000)
    local high = math.floor(capture_ms / TIMESTAMP_WRAP)
    local best
    for h = high - 1, high + 1 do
        local candidate = h * TIMESTAMP_WRAP + low
        if best == nil or math.abs(candidate - capture_ms) < math.abs(best - capture_ms) then
            best = candidate
        end
    end
    return NSTime.new(math.floor(best / 1000), (best % 1000) * 1000000)
end

local function command_name(code)
    return command_names[code] or string.format("command %d", code)
end

-- The configuration fields shared by GET replies (from offset 4) and SET requests (from
-- offset 0): offset in the block, size, field, little-endian.
local record_fields = {
    { 0, 4, cf.local_ip }, { 4, 4, cf.gateway }, { 8, 4, cf.subnet }, { 12, 4, cf.broadcast },
    { 16, 4, cf.remote_ip }, { 20, 6, cf.mac }, { 26, 2, cf.tcp_port, true },
    { 28, 2, cf.udp_port, true }, { 30, 2, cf.remote_udp_port, true },
    { 32, 2, cf.discovery_port, true }, { 34, 2, cf.broadcast_port, true },
    { 36, 1, cf.config_source }, { 37, 1, cf.use_flash_config },
}
local RECORD_FIELDS_SIZE = 38

-- Adds the fields that fit in `available` bytes of the payload from `base`; returns true
-- when every one fitted.
local function add_record_fields(tree, payload, base, available)
    for _, f in ipairs(record_fields) do
        local offset, size, field, le = f[1], f[2], f[3], f[4]
        if base + offset + size > available then
            return false
        end
        if le then
            tree:add_le(field, payload(base + offset, size))
        else
            tree:add(field, payload(base + offset, size))
        end
    end
    return true
end

local function add_extra(tree, payload, from, size)
    if size > from then
        local t = tree:add(cf.extra, payload(from, size - from))
        t:add_proto_expert_info(ce.extra,
            string.format("%d bytes after the record (ignored)", size - from))
    end
end

local function truncated(tree, what, size, needed)
    tree:add_proto_expert_info(ce.truncated_record,
        string.format("%s of %d bytes: the record needs %d", what, size, needed))
end

local function dissect_get_reply(payload, size, tree)
    if size < 1 then
        truncated(tree, "GET reply", size, GET_RECORD_SIZE)
        return "[Malformed: no record]"
    end
    local valid = payload(0, 1):uint()
    local item = tree:add(cf.valid, payload(0, 1))
    if valid ~= 1 then
        item:add_proto_expert_info(ce.invalid_config,
            string.format("Validity byte %d, not 1: the tool does not use this record", valid))
    end
    if size >= 4 then
        tree:add(cf.reserved, payload(1, 3))
    end
    local complete = add_record_fields(tree, payload, 4, size)
    if not complete then
        truncated(tree, "GET reply", size, GET_RECORD_SIZE)
        return "[Malformed: record cut short]"
    end
    add_extra(tree, payload, GET_RECORD_SIZE, size)
    return string.format("%s%s", ipv4_text(payload(4, 4)), valid == 1 and "" or " (invalid)")
end

local function dissect_set_request(payload, size, tree)
    local complete = add_record_fields(tree, payload, 0, size)
    if not complete then
        truncated(tree, "SET request", size, SET_RECORD_SIZE)
        return "[Malformed: record cut short]"
    end
    if size < SET_RECORD_SIZE then
        truncated(tree, "SET request", size, SET_RECORD_SIZE)
        return "[Malformed: record cut short]"
    end
    local tail = tree:add(cf.set_tail, payload(RECORD_FIELDS_SIZE, 2))
    if payload(RECORD_FIELDS_SIZE, 1):uint() ~= 1 or payload(RECORD_FIELDS_SIZE + 1, 1):uint() ~= 0 then
        tail:add_proto_expert_info(ce.bad_tail)
    end
    add_extra(tree, payload, SET_RECORD_SIZE, size)
    return string.format("%s gateway %s", ipv4_text(payload(0, 4)), ipv4_text(payload(4, 4)))
end

local function dissect_status_reply(payload, size, tree)
    if size < 1 then
        tree:add_proto_expert_info(ce.empty_reply)
        return "no status"
    end
    local status = payload(0, 1):uint()
    local item = tree:add(cf.status, payload(0, 1))
    if status ~= 0 then
        item:add_proto_expert_info(ce.refused, string.format("Status %d: refused", status))
    end
    if size > 1 then
        tree:add(cf.extra, payload(1, size - 1))
    end
    return status == 0 and "success" or string.format("refused (%d)", status)
end

-- One complete frame of `total` bytes at offset; returns the text for the info column.
local function dissect_frame(tvb, offset, total, pinfo, tree, is_request)
    local frame = tvb(offset, total)
    local t = tree:add(cmd, frame)
    local code = frame(5, 1):uint()
    local length = frame(6, 2):le_uint()
    local name = command_name(code)
    local direction = is_request and "request" or "reply"
    t:append_text(string.format(", %s %s", name, direction))

    t:add(cf.direction, is_request and 0 or 1):set_generated()
    t:add_le(cf.magic, frame(0, 4))
    t:add(cf.version, frame(4, 1))
    t:add(cf.command, frame(5, 1))
    t:add(cf.command_name, frame(5, 1), name):set_generated()
    t:add_le(cf.length, frame(6, 2))
    local stamp = t:add_le(cf.timestamp, frame(8, 4))
    stamp:add(cf.timestamp_time, frame(8, 4), timestamp_time(frame(8, 4):le_uint(), pinfo.abs_ts))
        :set_generated()
    t:add_le(cf.sequence, frame(12, 2))

    local info = name .. " " .. direction
    local detail
    if length > 0 then
        local payload = frame(FRAME_HEADER_SIZE, length)
        local pt = t:add(cf.payload, payload)
        if code == CMD_GET and not is_request then
            detail = dissect_get_reply(payload, length, pt)
        elseif code == CMD_SET and is_request then
            detail = dissect_set_request(payload, length, pt)
        elseif (code == CMD_SET or code == CMD_SAVE) and not is_request then
            detail = dissect_status_reply(payload, length, pt)
        elseif is_request and command_names[code] then
            pt:add_proto_expert_info(ce.unexpected_payload)
        end
    elseif not is_request and (code == CMD_SET or code == CMD_SAVE) then
        detail = dissect_status_reply(nil, 0, t)
    elseif not is_request and code == CMD_GET then
        detail = dissect_get_reply(nil, 0, t)
    elseif is_request and code == CMD_SET then
        truncated(t, "SET request", 0, SET_RECORD_SIZE)
        detail = "[Malformed: no record]"
    end

    local crc_range = frame(FRAME_HEADER_SIZE + length, FRAME_CRC_SIZE)
    local carried = crc_range:le_uint()
    local computed = crc16(frame(0, FRAME_HEADER_SIZE + length):raw())
    local crc_item = t:add_le(cf.crc, crc_range)
    t:add(cf.crc_computed, crc_range, computed):set_generated()
    t:add(cf.crc_status, crc_range, carried == computed and 1 or 0):set_generated()
    if carried ~= computed then
        crc_item:append_text(string.format(" [incorrect, should be 0x%04x]", computed))
        crc_item:add_proto_expert_info(ce.bad_crc,
            string.format("CRC 0x%04x does not match the computed 0x%04x", carried, computed))
        info = info .. " [bad CRC]"
    else
        crc_item:append_text(" [correct]")
    end
    if detail then
        info = info .. ": " .. detail
    end
    return info
end

function cmd.dissector(tvb, pinfo, tree)
    local size = tvb:len()
    local port = pinfo.match_uint
    if port == nil or port == 0 then
        port = cmd.prefs.port
    end
    local is_request = pinfo.dst_port == port
    local offset = 0
    while offset < size do
        local remaining = size - offset
        -- Four bytes are enough to tell a frame from garbage.
        if remaining >= 4 and tvb(offset, 4):le_uint() ~= FRAME_MAGIC then
            local t = tree:add(cmd, tvb(offset, remaining))
            t:add_le(cf.magic, tvb(offset, 4))
            t:add_proto_expert_info(ce.bad_magic, string.format(
                "Wrong magic 0x%08X (expected 0x%08X): %d bytes not decoded",
                tvb(offset, 4):le_uint(), FRAME_MAGIC, remaining))
            set_columns(pinfo, "BRELVIX-CMD", "Not a command frame [Malformed: wrong magic]")
            return size
        end
        local total
        if remaining >= FRAME_HEADER_SIZE then
            total = FRAME_HEADER_SIZE + tvb(offset + 6, 2):le_uint() + FRAME_CRC_SIZE
        end
        if total == nil or remaining < total then
            local reported_remaining = tvb:reported_len() - offset
            if pinfo.can_desegment > 0 and reported_remaining == remaining then
                pinfo.desegment_offset = offset
                pinfo.desegment_len = total and (total - remaining) or DESEGMENT_ONE_MORE_SEGMENT
                return size
            end
            -- No more data will come for this frame: show what is there.
            local t = tree:add(cmd, tvb(offset, remaining))
            if remaining >= 4 then
                t:add_le(cf.magic, tvb(offset, 4))
            end
            if remaining >= 6 then
                t:add(cf.command, tvb(offset + 5, 1))
            end
            if total then
                t:add_le(cf.length, tvb(offset + 6, 2))
            end
            if reported_remaining > remaining and (total == nil or reported_remaining >= total) then
                t:add_proto_expert_info(ce.captured_short, string.format(
                    "Only %d of the frame's bytes were captured", remaining))
                set_columns(pinfo, "BRELVIX-CMD", "Command frame [cut short by the capture]")
                return size
            end
            if total then
                t:add_proto_expert_info(ce.past_data, string.format(
                    "Frame of %d bytes (payload length %d) but only %d bytes are here",
                    total, total - FRAME_HEADER_SIZE - FRAME_CRC_SIZE, remaining))
            else
                t:add_proto_expert_info(ce.past_data, string.format(
                    "Only %d bytes here: a frame header has %d", remaining, FRAME_HEADER_SIZE))
            end
            set_columns(pinfo, "BRELVIX-CMD", "Command frame [Malformed: length past the data]")
            return size
        end
        set_columns(pinfo, "BRELVIX-CMD", dissect_frame(tvb, offset, total, pinfo, tree, is_request))
        offset = offset + total
    end
    return offset
end

---------------------------------------------------------------------------------------
-- Registration

local udp_table = DissectorTable.get("udp.port")
udp_table:add(DISCOVERY_REQUEST_PORT, disc)
udp_table:add(DISCOVERY_REPLY_PORT, disc)

local tcp_table = DissectorTable.get("tcp.port")
local registered_port = cmd.prefs.port
tcp_table:add(registered_port, cmd)

function cmd.prefs_changed()
    if cmd.prefs.port ~= registered_port then
        tcp_table:remove(registered_port, cmd)
        registered_port = cmd.prefs.port
        tcp_table:add(registered_port, cmd)
    end
end
