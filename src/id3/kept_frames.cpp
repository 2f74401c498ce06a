#include "id3/kept_frames.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>

#include "id3/bytes.h"
#include "id3/dropped_frames.h"
#include "id3/id3v2_header.h"
#include "id3/id3v2_reader.h"

namespace id3 {

namespace {

using Bytes = std::vector<uint8_t>;

// Frame status flags: "discard when the tag is altered" (ID3v2.3 3.3.1 a,
// ID3v2.4 4.1.1 a), and the two others, which ID3v2.3 keeps one bit higher.
constexpr uint8_t kTagAlter23 = 0x80;
constexpr uint8_t kTagAlter24 = 0x40;
// ID3v2.4 format flags (section 4.1.2).
constexpr uint8_t kGrouping24 = 0x40;
constexpr uint8_t kCompressed24 = 0x08;
constexpr uint8_t kEncrypted24 = 0x04;
constexpr uint8_t kUnsync24 = 0x02;
constexpr uint8_t kLengthIndicator24 = 0x01;

// ID3v2.2 identifiers and the ID3v2.3 ones of the same frames (ID3v2.3
// section 4 lists both). CRM (encrypted meta frame) and LNK have no
// ID3v2.3 form that keeps their meaning.
constexpr std::array<std::pair<std::string_view, std::string_view>, 60> kFrom22{{
    {"BUF", "RBUF"}, {"CNT", "PCNT"}, {"COM", "COMM"}, {"CRA", "AENC"}, {"ETC", "ETCO"},
    {"EQU", "EQUA"}, {"GEO", "GEOB"}, {"IPL", "IPLS"}, {"MCI", "MCDI"}, {"MLL", "MLLT"},
    {"PIC", "APIC"}, {"POP", "POPM"}, {"REV", "RVRB"}, {"RVA", "RVAD"}, {"SLT", "SYLT"},
    {"STC", "SYTC"}, {"TAL", "TALB"}, {"TBP", "TBPM"}, {"TCM", "TCOM"}, {"TCO", "TCON"},
    {"TCR", "TCOP"}, {"TDA", "TDAT"}, {"TDY", "TDLY"}, {"TEN", "TENC"}, {"TFT", "TFLT"},
    {"TIM", "TIME"}, {"TKE", "TKEY"}, {"TLA", "TLAN"}, {"TLE", "TLEN"}, {"TMT", "TMED"},
    {"TOA", "TOPE"}, {"TOF", "TOFN"}, {"TOL", "TOLY"}, {"TOR", "TORY"}, {"TOT", "TOAL"},
    {"TP1", "TPE1"}, {"TP2", "TPE2"}, {"TP3", "TPE3"}, {"TP4", "TPE4"}, {"TPA", "TPOS"},
    {"TPB", "TPUB"}, {"TRC", "TSRC"}, {"TRD", "TRDA"}, {"TRK", "TRCK"}, {"TSI", "TSIZ"},
    {"TSS", "TSSE"}, {"TT1", "TIT1"}, {"TT2", "TIT2"}, {"TT3", "TIT3"}, {"TXT", "TEXT"},
    {"TXX", "TXXX"}, {"TYE", "TYER"}, {"UFI", "UFID"}, {"ULT", "USLT"}, {"WAF", "WOAF"},
    {"WAR", "WOAR"}, {"WAS", "WOAS"}, {"WCM", "WCOM"}, {"WCP", "WCOP"}, {"WPB", "WPUB"},
}};

// ID3v2.4 frames that ID3v2.3 does not have (ID3v2.4 changes, section 3).
// TDRC is the year's field and never reaches here.
constexpr std::array<std::string_view, 17> kOnly24{"ASPI", "EQU2", "RVA2", "SEIS", "SIGN", "TDEN",
                                                   "TDOR", "TDRL", "TDTG", "TIPL", "TMCL", "TMOO",
                                                   "TPRO", "TSOA", "TSOP", "TSOT", "TSST"};

// Frames whose body begins with a text encoding byte, beside T*: ID3v2.3
// knows encodings 0 and 1 only, so a UTF-8 or UTF-16BE one must be turned
// into UTF-16; only the layouts below are known well enough to do that.
constexpr std::array<std::string_view, 7> kEncoded{"COMM", "USLT", "APIC", "WXXX",
                                                   "SYLT", "GEOB", "USER"};

// UTF-16 little-endian with a byte-order mark.
void PutUtf16(Bytes& out, std::string_view utf8) {
    AppendUtf16(out, DecodeUtf8(utf8));
}

// A terminated string of `encoding` at `data`: its length without the
// terminator and with it; none when it has no terminator.
std::optional<std::pair<size_t, size_t>> Terminated(const uint8_t* data, size_t count,
                                                    int encoding) {
    if (encoding == kUtf16Bom || encoding == kUtf16BE) {
        for (size_t i = 0; i + 1 < count; i += 2)
            if (data[i] == 0 && data[i + 1] == 0) return std::pair{i, i + 2};
        return std::nullopt;
    }
    const void* nul = std::memchr(data, 0, count);
    if (!nul) return std::nullopt;
    const size_t at = static_cast<size_t>(static_cast<const uint8_t*>(nul) - data);
    return std::pair{at, at + 1};
}

// `count` bytes of text in `encoding` (UTF-8 or UTF-16BE) as UTF-16 with a
// byte-order mark; the strings of a list (ID3v2.4 separates them with
// terminators) each with their own mark.
Bytes ToUtf16(const uint8_t* data, size_t count, int encoding) {
    Bytes out;
    size_t at = 0;
    bool first = true;
    while (first || at < count) {
        const auto end = Terminated(data + at, count - at, encoding);
        const size_t length = end ? end->first : count - at;
        if (!first) out.insert(out.end(), {0, 0});
        PutUtf16(out, BytesToText(data + at, static_cast<int64_t>(length), encoding, false));
        first = false;
        if (!end) break;
        at += end->second;
        if (at == count) out.insert(out.end(), {0, 0});  // the list's own terminator
    }
    return out;
}

// The body of a frame in ID3v2.3 form, the text of an encoding that ID3v2.3
// does not know turned into UTF-16; none when the frame cannot be so.
std::optional<Bytes> To23Body(std::string_view id, const uint8_t* body, size_t length) {
    const bool text = id[0] == 'T';
    const bool encoded = text || std::ranges::find(kEncoded, id) != kEncoded.end();
    if (!encoded || length == 0 || body[0] <= kUtf16Bom) return Bytes(body, body + length);
    const int encoding = body[0];
    if (encoding > kUtf8) return std::nullopt;
    Bytes out{kUtf16Bom};
    if (text) {
        const Bytes converted = ToUtf16(body + 1, length - 1, encoding);
        out.insert(out.end(), converted.begin(), converted.end());
        return out;
    }
    // Encoding, then what comes before the description: a language (COMM,
    // USLT, SYLT, USER), a MIME type (APIC, GEOB).
    size_t at = 1;
    if (id == "APIC" || id == "GEOB") {
        const auto mime = Terminated(body + 1, length - 1, kLatin1);
        if (!mime) return std::nullopt;
        at += mime->second + (id == "APIC" ? 1 : 0);  // and the picture type
    } else if (id != "WXXX") {
        at += 3;                    // language
        if (id == "SYLT") at += 2;  // timestamp format, content type
    }
    if (at > length) return std::nullopt;
    out.insert(out.end(), body + 1, body + at);
    if (id == "USER") {
        const Bytes converted = ToUtf16(body + at, length - at, encoding);
        out.insert(out.end(), converted.begin(), converted.end());
        return out;
    }
    if (id == "SYLT") return std::nullopt;  // text between timestamps: not worth the risk
    const auto described = Terminated(body + at, length - at, encoding);
    if (!described) return std::nullopt;
    const Bytes description = ToUtf16(body + at, described->first, encoding);
    out.insert(out.end(), description.begin(), description.end());
    out.insert(out.end(), {0, 0});
    at += described->second;
    if (id == "COMM" || id == "USLT") {
        const Bytes rest = ToUtf16(body + at, length - at, encoding);
        out.insert(out.end(), rest.begin(), rest.end());
    } else {
        out.insert(out.end(), body + at, body + length);  // a URL, an object: bytes
    }
    return out;
}

// PIC's 3-character image format as APIC's MIME type (ID3v2.2 section 4.15).
std::string MimeOf(const uint8_t* format) {
    const std::string_view f(reinterpret_cast<const char*>(format), 3);
    if (f == "JPG") return "image/jpeg";
    if (f == "PNG") return "image/png";
    if (f == "-->") return "-->";
    std::string mime = "image/";
    for (char c : f) mime += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return mime;
}

// PIC's body as APIC's: the image format becomes a MIME type, the rest
// (picture type, description, image bytes) stays as it is.
std::optional<Bytes> PictureFrom22(const uint8_t* body, size_t length) {
    if (length < 5 || body[0] > kUtf16Bom) return std::nullopt;
    Bytes out{body[0]};
    const std::string mime = MimeOf(body + 1);
    out.insert(out.end(), mime.begin(), mime.end());
    out.push_back(0);
    out.insert(out.end(), body + 4, body + length);
    return out;
}

void PutFrame(Bytes& out, std::string_view id, uint8_t status, const Bytes& body) {
    const size_t at = out.size();
    out.resize(at + kFrameHeaderSize, 0);
    std::memcpy(out.data() + at, id.data(), 4);
    WriteSize32(static_cast<uint32_t>(body.size()), false, out.data() + at + 4);
    out[at + 8] = status;
    out.insert(out.end(), body.begin(), body.end());
}

class Keeper {
  public:
    Keeper(int version, KeptFrames& kept) : version_(version), kept_(kept) {}

    void Frame(const uint8_t* h, const uint8_t* body, size_t length) {
        if (version_ == 2) return Frame22(h, body, length);
        const std::string_view id(reinterpret_cast<const char*>(h), 4);
        const uint8_t status = h[8];
        const uint8_t format = h[9];
        if (version_ == 3) {
            // A grouping byte may come before the content (ID3v2.3 3.3.1 k).
            const size_t skip = std::min<size_t>(format & 0x20 ? 1 : 0, length);
            if (FrameKind(id, body + skip, length - skip) == 0) return;
            if (status & kTagAlter23) return;
            kept_.bytes.insert(kept_.bytes.end(), h, h + kFrameHeaderSize);
            kept_.bytes.insert(kept_.bytes.end(), body, body + length);
            return;
        }
        Bytes content(body, body + length);
        if (format & kUnsync24 || unsyncFrames_)
            content.resize(content.size() -
                           static_cast<size_t>(
                               RemoveUnsync(content.data(), static_cast<int64_t>(content.size()))));
        const size_t prefix =
            std::min(content.size(), size_t{(format & kGrouping24) ? 1u : 0u} +
                                         ((format & kLengthIndicator24) ? 4u : 0u));
        content.erase(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(prefix));
        const uint8_t kind = FrameKind(id, content.data(), content.size());
        if (kind == 0 || (status & kTagAlter24)) return;
        std::optional<Bytes> converted;
        if (!(format & (kCompressed24 | kEncrypted24)) &&
            std::ranges::find(kOnly24, id) == kOnly24.end())
            converted = To23Body(id, content.data(), content.size());
        if (!converted) return Leave(id, kind);
        // File-alteration and read-only status move up one bit in ID3v2.3.
        PutFrame(kept_.bytes, id, static_cast<uint8_t>((status & 0x30) << 1), *converted);
    }

    void SetUnsyncFrames(bool unsync) { unsyncFrames_ = unsync; }

    void Leave(std::string_view id, uint8_t kind) {
        kept_.left.emplace_back(id);
        kept_.leftKinds |= kind;
    }

  private:
    void Frame22(const uint8_t* h, const uint8_t* body, size_t length) {
        const std::string_view id(reinterpret_cast<const char*>(h), 3);
        const uint8_t kind = FrameKind(id, body, length);
        if (kind == 0) return;
        const auto to =
            std::ranges::find(kFrom22, id, &std::pair<std::string_view, std::string_view>::first);
        std::optional<Bytes> converted;
        if (to != kFrom22.end())
            converted =
                id == "PIC" ? PictureFrom22(body, length) : To23Body(to->second, body, length);
        if (!converted) return Leave(id, kind);
        PutFrame(kept_.bytes, to->second, 0, *converted);
    }

    int version_;
    bool unsyncFrames_ = false;
    KeptFrames& kept_;
};

}  // namespace

KeptFrames KeepFrames(const uint8_t* tag, size_t length) {
    KeptFrames kept;
    const std::optional<ID3v2Header> header = ParseHeader(tag, length);
    if (!header || !header->Readable()) return kept;
    Keeper keeper(header->version, kept);
    keeper.SetUnsyncFrames(header->UnsyncFrames());
    const size_t idLength = header->version == 2 ? 3 : 4;
    WalkFrames(tag, length, [&](const WalkedFrame& frame) {
        if (frame.runsPast) {
            // Damaged, and so is all after it.
            keeper.Leave(std::string_view(reinterpret_cast<const char*>(frame.header), idLength),
                         kDropsOther);
            return;
        }
        keeper.Frame(frame.header, frame.body, frame.size);
    });
    return kept;
}

}  // namespace id3
