#include "Options.h"

#include <charconv>
#include <vector>

namespace carvo::cli {

namespace {

// A whole decimal number within [min, max]; nothing else (no sign, no spaces, no suffix).
std::optional<std::int32_t> parseCount(std::string_view text, std::int32_t min, std::int32_t max) {
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (value < min || value > max) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

struct FlagOption {
    std::string_view name;
    bool Options::*field;
};
constexpr FlagOption kFlags[] = {
    {"--keep-type", &Options::keepType},
    {"--online-check", &Options::onlineCheck},
    {"--prompt-overwrite", &Options::promptOverwrite},
    {"--info", &Options::info},
    {"--trace", &Options::trace},
    {"--resume", &Options::resume},
};

struct CountOption {
    std::string_view name;
    std::optional<std::int32_t> Options::*field;
    std::int32_t min, max;
};
constexpr CountOption kCounts[] = {
    {"--chunk", &Options::chunk, 1, kMaxChunk},
    {"--rollback", &Options::rollback, 0, INT32_MAX},
    {"--size", &Options::size, 0, INT32_MAX},
};

// 64 hex digits, either case; kept in lower case, as the digest is printed.
std::optional<std::string> parseSha256(std::string_view text) {
    if (text.size() != 64) return std::nullopt;
    std::string out;
    for (char c : text) {
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
        out += c;
    }
    return out;
}

template <typename T, std::size_t N>
const T* findOption(const T (&table)[N], std::string_view name) {
    for (const T& t : table)
        if (t.name == name) return &t;
    return nullptr;
}

ParseResult usageError(std::string message) {
    ParseResult r;
    r.kind = ParseResult::Kind::UsageError;
    r.error = std::move(message);
    return r;
}

}  // namespace

std::string usageLine() { return "usage: carvo-get [options] URL [SAVE_LOCATION]"; }

std::string versionLine() { return "carvo-get (Carvo) " CARVO_VERSION; }

std::vector<std::string> Options::urls() const {
    std::vector<std::string> all{url};
    all.insert(all.end(), mirrors.begin(), mirrors.end());
    return all;
}

ParseResult parseCommandLine(std::span<const std::string_view> args) {
    ParseResult result;
    Options& o = result.options;
    std::vector<std::string_view> positional;
    bool optionsEnded = false;

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg.front() != '-') {
            positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // "--name=value" and "--name value" are the same thing.
        std::string_view name = arg;
        std::optional<std::string_view> inlineValue;
        if (auto eq = arg.find('='); eq != std::string_view::npos && arg.starts_with("--")) {
            name = arg.substr(0, eq);
            inlineValue = arg.substr(eq + 1);
        }

        if (name == "-h" || name == "--help") {
            result.kind = ParseResult::Kind::Help;
            return result;
        }
        if (name == "--version") {
            result.kind = ParseResult::Kind::Version;
            return result;
        }
        if (const FlagOption* f = findOption(kFlags, name)) {
            if (inlineValue) return usageError(std::string(name) + " takes no value");
            o.*(f->field) = true;
            continue;
        }
        const CountOption* c = findOption(kCounts, name);
        if (!c && name != "--mirror" && name != "--sha256")
            return usageError("unknown option '" + std::string(name) + "'");
        std::optional<std::string_view> v = inlineValue;
        if (!v && i + 1 < args.size()) v = args[++i];
        if (name == "--mirror") {
            if (!v || v->empty()) return usageError("--mirror needs a URL");
            o.mirrors.emplace_back(*v);
            continue;
        }
        if (name == "--sha256") {
            o.sha256 = v ? parseSha256(*v) : std::nullopt;
            if (!o.sha256)
                return usageError("--sha256 takes the file's SHA-256 as 64 hexadecimal digits");
            continue;
        }
        if (!v) return usageError(std::string(name) + " needs a number of bytes");
        auto n = parseCount(*v, c->min, c->max);
        if (!n)
            return usageError(std::string(name) + " takes a whole number from " +
                              std::to_string(c->min) + " to " + std::to_string(c->max) + ", not '" +
                              std::string(*v) + "'");
        o.*(c->field) = *n;
    }

    if (positional.empty()) return usageError("no URL given");
    if (positional.size() > 2)
        return usageError("too many arguments (from '" + std::string(positional[2]) + "' on)");
    if (positional[0].empty()) return usageError("the URL is empty");
    o.url = positional[0];
    if (positional.size() == 2) {
        if (positional[1].empty()) return usageError("the save location is empty");
        o.saveLocation = std::string(positional[1]);
    }
    if (o.info && o.resume) return usageError("--info and --resume do not go together");
    if (o.rollback && !o.resume) return usageError("--rollback applies only with --resume");
    // A staged download never touches the target before it checks out, so there is nothing to
    // ask before; and a probe fetches nothing to check.
    if (o.staged() && o.promptOverwrite)
        return usageError("--prompt-overwrite does not go with --mirror, --sha256 or --size");
    if (o.staged() && o.info)
        return usageError(
            "--info probes one URL: it does not go with --mirror, --sha256 or --size");
    result.kind = ParseResult::Kind::Run;
    return result;
}

std::string shellQuote(std::string_view text) {
    const auto plain = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
    };
    bool needsQuotes = text.empty();
    for (char c : text) needsQuotes = needsQuotes || !plain(c);
    if (!needsQuotes) return std::string(text);
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += "'";
    return out;
}

std::string resumeCommand(const Options& o, std::string_view path) {
    std::string cmd = "carvo-get --resume";
    if (o.chunk) cmd += " --chunk " + std::to_string(*o.chunk);
    if (o.onlineCheck) cmd += " --online-check";
    // Options end here, so a URL or path that starts with "-" is still read as one.
    cmd += " -- " + shellQuote(o.url) + " " + shellQuote(path);
    return cmd;
}

std::string helpText() {
    return usageLine() + R"(

Fetches URL over HTTP into SAVE_LOCATION with the Carvo DownLoad control, driving it as any
host does: through its dispatch interface and its events.

SAVE_LOCATION defaults to the file name at the end of URL (the control's FileName), in the
current folder. A URL that ends in "/" has no file name: give SAVE_LOCATION then.

What it does: sets Url and SaveLocation, runs GetFileInformation (the header probe) and, when
the probe raised no DLECode, DownLoad. An existing file at SAVE_LOCATION is replaced unless
--prompt-overwrite is given; with --mirror, --sha256 or --size, only once the new file is
complete and checks out.

Options:
  --chunk N           read the body in pieces of N bytes (CHUNK; default 1024, at most
                      67108864). Larger pieces are faster.
  --keep-type         save under SAVE_LOCATION with the URL's extension instead of its own
                      (KeepType): http://host/setup.exe into pacote.tmp gives pacote.exe.
  --online-check      check that the machine is online before the request (OnlineCheck).
  --prompt-overwrite  ask before replacing an existing file, and for a new name if you say no
                      (PromptOverwrite). The questions are asked on the terminal; with no
                      terminal to ask on, the existing file is kept and nothing is fetched.
  --info              only probe: print FileSize, FileExists, ResumeSupported and Connected.
  --trace             no progress line: print every event of the control on standard output,
                      one per line: the event's name, a tab, its argument as raised
                      (DLComplete has none), e.g. "RecievedBytes<TAB>1024".
  --resume            continue a partial file at SAVE_LOCATION (DLResume) instead of starting
                      over. carvo-get first probes the server, because the control resumes
                      only after a probe found a server that speaks HTTP/1.1; DLResume then
                      probes again itself and asks for the rest with "Range: bytes=N-". The
                      first bytes of the file are kept as they are. With --keep-type, the file
                      resumed is the one --keep-type names. The rest is asked for only when
                      the server names its version of the file firmly (a strong ETag, or a
                      Last-Modified at least a second older than its Date); otherwise the
                      control says "Resume Falhou." and nothing is joined: start over.
  --rollback N        with --resume: fetch the last N bytes of the partial file again
                      (ROLLBACK), for a file whose end may be damaged.
  --mirror URL2       another address of the same file; give it once for each address.
                      URL is tried first, then every --mirror in the order given.
  --sha256 HEX        the file's SHA-256 (64 hexadecimal digits): the finished file must
                      match it, whichever address it came from.
  --size N            the file's length in bytes: an address that announces another length
                      is passed over before any of its body is saved, and a transfer is
                      stopped at the first byte past N.
  --version           print carvo-get's name and version.
  -h, --help          show this text.
  --                  end of options (for a URL or path that starts with "-").

On a terminal carvo-get draws one progress line: a bar, the percentage, bytes received of
FileSize, the rate, the time left and the control's status sentence. Keys while it runs:
  p        pause, and p again to go on (Pause(True), Pause(False)).
  c        cancel (Cancel). While paused, the pause is lifted so that the cancel takes effect.
  Ctrl-C   the same as c; press it again to quit at once (SIGTERM and SIGHUP quit so too).
A cancelled or broken download, or a quit, leaves the partial file in place with every byte
already received; carvo-get prints the carvo-get --resume command line that continues it
(not when it quits). It never writes through a symbolic link, nor into a FIFO, a device or a
folder at the target: it ends with DLECode 1 instead.

Several addresses, and a check of the file (--mirror, --sha256, --size):
The download goes to a hidden file beside SAVE_LOCATION, made anew under a random name
(".carvo-get-....part"), and takes the place of SAVE_LOCATION only once it is complete and,
with --sha256 or --size, checks out. Until then a file already at SAVE_LOCATION stays as it
was. carvo-get says on standard error which address it is on ("server 2 of 3: URL") and why
it passed over the one before. It moves to the next address when
  - the probe fails: no connection, refused, not found, a server error such as 503;
  - the transfer breaks and cannot be resumed there (it is resumed at the same address, at
    most 5 times in a row, as long as every resume brings more bytes);
  - the connection stalls (see below), which ends the transfer as a break;
  - the finished file does not match --sha256 or --size (that copy is deleted first).
With --sha256, what a broken transfer left is continued from the next address with a range
request, because the hash decides at the end; when the joined file does not match, it is
deleted and that address is tried once more from the start. Without --sha256, every other
address starts from zero. When no address serves the right file, the hidden file is removed,
carvo-get names what each address did, and ends with status 1. With --keep-type the extension
comes from URL. --resume copies the partial file at SAVE_LOCATION and continues the copy, so
the partial file too stays as it was until the finished file replaces it. --prompt-overwrite
and --info do not go with these options.

A stalled connection:
A transfer that receives no byte for 60 s while it is not paused ends as a failure (DLECode 1,
the same as a broken connection), keeping every byte received. The usual retry, the
carvo-get --resume command line printed then, continues where the server allows a range;
with --mirror carvo-get resumes and moves on by itself.

Proxies:
carvo-get goes through the proxy that the environment names, as libcurl reads it:
  http_proxy    for http:// addresses, e.g. http_proxy=http://proxy.example:3128
  https_proxy   for https:// addresses; the proxy is asked to CONNECT, and the server's
                certificate is checked as without a proxy
  no_proxy      hosts and domains reached directly, separated by commas ("*" for all)
A proxy that asks for a user and password takes them in its address:
http://user:password@host:port (with "%40" for an "@" in them, "%3A" for ":", "%25" for "%").
A proxy that refuses them ends the probe with DLECode 407, the proxy's refusal, never with the
server's 401.

Exit status:
  0  the download completed (the control raised DLComplete) and, with --sha256 or --size,
     checks out; with --info, the probe succeeded
  1  it did not: the last DLECode and DLError text are printed on standard error
     (DLECode 1 run-time failure, 2 not found, 4 cancelled, 5 no connection, 6 no partial file
     to resume, 7 resume not supported, 401 and 403 refused by the server, 407 refused by the
     proxy); with several addresses, what each of them did
  2  usage error
)";
}

}  // namespace carvo::cli
