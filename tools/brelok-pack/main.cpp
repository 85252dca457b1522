// brelok-pack: builds, lists, verifies and extracts Brelok setup packages,
// encodes tokens, scrambles values and writes release files.
#include <chrono>
#include <ctime>
#include <iterator>
#include <memory>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#ifdef _WIN32
#include <process.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// The environment handed to posix_spawnp in RunTool, so the spawned tool inherits this process's
// variables.
extern char** environ;
#endif

#include "FsUtil.h"
#include "InfoFile.h"
#include "autoupdate/ReleaseCheck.h"
#include "foundation/Calendar.h"
#include "PackTool.h"
#include "ProjectInit.h"
#include "Delta.h"
#include "DetachedSignature.h"
#include "foundation/Scramble.h"
#include "foundation/Text.h"
#include "package/PackageDescriptor.h"

using namespace pack;

namespace {

// Printed by main when there are no arguments (to stderr, exit code 2), or when --help, -h or help
// is the first argument (to stdout, exit code 0).
const char kMainHelp[] =
    "usage: brelok-pack <command> [options]\n"
    "\n"
    "commands:\n"
    "  build       make a package from a folder or a list of files and a settings file\n"
    "  list        print the trailer, flags, header blocks and every file of a package\n"
    "  verify      check checksums, names, and that every block inflates\n"
    "  extract     unpack a package (or a span set) into a folder, starting nothing\n"
    "  token       encode a token in its stored form, or decode a stored token\n"
    "  scramble    scramble a value (\"Scrambled=01\" form); unscramble reverses it\n"
    "  publish     write the information file and the inform file of a release\n"
    "  keygen      make a publisher's signing key pair\n"
    "  release     build, sign and publish a release into a folder ready to upload\n"
    "  init        start a new project: settings, app/ with the sample engine, keys\n"
    "  rollout     re-sign a published information file: rollout, halt, expiry\n"
    "  expand      write the expanded form of a setup (the base an agent keeps)\n"
    "\n"
    "\"brelok-pack <command> --help\" describes each command; \"brelok-pack --version\"\n"
    "prints the version. The setup engine's side: docs/ENGINE.md.\n";

const char kVersionText[] = "brelok-pack 1.0.0\n";

// Each command text below is printed by main when --help or -h appears among that command's
// arguments. scramble and unscramble share one text.
const char kBuildHelp[] =
    "usage: brelok-pack build (--folder DIR | --list FILE) --settings FILE\n"
    "                         (--stub Stub.exe | --package-only) -o OUTPUT [options]\n"
    "\n"
    "  --folder DIR      pack every file under DIR; names are relative to DIR\n"
    "  --list FILE       pack the files named in FILE, one per line: \"source\" or\n"
    "                    \"source => name\" (sources relative to FILE; # starts a comment)\n"
    "  --follow-links    pack what symbolic links point to (otherwise a link is refused)\n"
    "  --settings FILE   languages, settings, download block, flags, launch entry (below)\n"
    "  -o OUTPUT         the setup program to ship (with --stub) or the package alone\n"
    "  --stub FILE       the program to put the package behind: Stub.exe (per machine,\n"
    "                    asks for elevation) or, with --per-user, StubUser.exe; its\n"
    "                    bytes 248-255 must be zero (they receive the package-end marker)\n"
    "  --package-only    write the package without a program: a data file Windows\n"
    "                    cannot run (for tests and tools), instead of --stub\n"
    "  --per-user        a per-user setup: needs StubUser.exe (manifest asInvoker); sets\n"
    "                    the trailer's per-user flag, so tools and the agent can tell.\n"
    "                    It installs into the profile of whoever runs it, without\n"
    "                    elevation; its agent starts from that user's Run key\n"
    "  --span-size SIZE  split into span files of at most SIZE bytes (K, M, G allowed);\n"
    "                    with --stub the first is OUTPUT, then OUTPUT.002, OUTPUT.003...;\n"
    "                    without, OUTPUT.001, OUTPUT.002, ... A file may continue in the\n"
    "                    next span file\n"
    "  --block-size SIZE largest piece of a file per block (default 16M; 1M at most\n"
    "                    in a zstd run)\n"
    "  --codec NAME      zstd (default) or deflate: how blocks are compressed. zstd\n"
    "                    blocks form one run (one frame over all file blocks; one\n"
    "                    frame per block with --span-size). Setups from before zstd\n"
    "                    read deflate packages only\n"
    "  --level N         zstd level 0-22 (default 19), deflate level 0-9 (default 6);\n"
    "                    0 stores every block\n"
    "  --long[=N]        zstd: long-distance matching over a window of 2^N bytes\n"
    "                    (10-26, default 26: the most a setup decodes)\n"
    "  --threads N       compressing threads (default: one per core; a zstd run is\n"
    "                    compressed on one); the package is the same for any number\n"
    "  --seed N          seed for the random parts of encoded tokens (default: random)\n"
    "  --quiet           no progress line\n"
    "  --sign-key KEY    pin KEY's public key in the settings (item 5) and write the\n"
    "                    signature of the finished file to OUTPUT.sig (DER; one file\n"
    "                    only, no --span-size)\n"
    "\n"
    "settings file (INI form; values may be quoted to keep spaces; brelok-pack init\n"
    "writes one with every key):\n"
    "  [package]   update-site    where installed agents fetch the information file\n"
    "                             (a URL folder or a local/network folder)\n"
    "              info-file      name of the information file there; the engine names\n"
    "                             its .original file after it (Name.Update.info ->\n"
    "                             Name.original)\n"
    "              agent-file     file name the update agent gets beside the engine\n"
    "              token          secret shared with releases and inform files (plain;\n"
    "                             encoded here), or token-stored (already encoded)\n"
    "              background     1: the setup runs without its window and notices\n"
    "  [download]  an internet setup's download: the section adds the download block.\n"
    "              package        the inner setup (relative to the settings file):\n"
    "                             required for an internet setup; fills size, file\n"
    "                             when not given, and its SHA-256 (download item 5)\n"
    "              folder         URL folder (or folder) to download file from\n"
    "              file           file name of the inner setup there\n"
    "              no-local-copy  1: never use a copy of file found beside the setup\n"
    "              token          secret the inner setup's own [download] token must\n"
    "                             equal (checked here; plain) or token-stored\n"
    "              size           size in bytes (filled from package)\n"
    "  [trailer]   switches 0/1:\n"
    "              extract-notice       ask before unpacking, showing the space needed\n"
    "                                   and free on the temporary drive (s2, s4-s6)\n"
    "              relaunch             a spanned setup runs a copy of itself from the\n"
    "                                   temporary folder, so the media can be changed\n"
    "              activity-bar         show a moving bar while unpacking\n"
    "              agent-log            the agent writes X_<agent-file>.log beside itself\n"
    "              internet-setup       the setup holds no files: it downloads [download]\n"
    "                                   file and runs that\n"
    "              ask-before-download  ask (s11) before an internet setup downloads\n"
    "              make-agent-copy      write the update agent (agent-file) beside the\n"
    "                                   engine, for the engine to install\n"
    "              agent                the package is an agent itself (set on the copies\n"
    "                                   a setup writes; not for setups)\n"
    "  [launch]    file           the setup engine: name in the package, started after\n"
    "                             unpacking (required unless internet-setup, agent,\n"
    "                             or relaunch, whose span set names the engine)\n"
    "              arguments      extra arguments for it\n"
    "  [language NAME]  the setup's texts (missing keys take the English default;\n"
    "              <P> breaks a line, <B>..</B> bolds):\n"
    "              s0   window title            s1   label while unpacking\n"
    "              s2   extract notice: first line (<DRIVE>)\n"
    "              s3   the same when space is short (<DRIVE>)\n"
    "              s4   space required (<SPACE_REQ>)   s5  space free (<SPACE_AVAIL>)\n"
    "              s6   the question closing the notice\n"
    "              s7   damaged setup (checksum failed)\n"
    "              s8   insert the next disk (<DISK_NUM>)    s9  not used\n"
    "              s10  label while downloading   s11 the download question (<SIZE>)\n"
    "              s12  no internet connection\n"
    "              BtnText (button captions, \"|\" list), Attention, Confirm, Error\n"
    "              (box captions), Charset, FontName, FontSize\n"
    "              s13..s35 are the update agent's texts: they live in the installed\n"
    "              <Name>.original, section [AutoUpdate] (docs/ENGINE.md), not here.\n"
    "\n"
    "what the packager writes where the format leaves the choice:\n"
    "  - reserved trailer bytes 0, 2-3, 20-27 and 64, and flag bits 5-6: zero;\n"
    "  - header block count: 2, or 3 with a download block (never 0);\n"
    "  - data start: the size of the program image on the first file, 0 on later\n"
    "    span files; later span files hold no header blocks;\n"
    "  - file count and space table: the same in every span file's trailer;\n"
    "  - space entry 0 (unknown or small clusters): the figure for 4096-byte\n"
    "    clusters; entries 1-8: each file rounded up to 512 ... 65536 bytes;\n"
    "    figures above 4 GB are written as 4294967295;\n"
    "  - checksum: computed for package files of at most 51200 bytes, 1234 (not\n"
    "    checked) for larger ones, which the reader never checks;\n"
    "  - file blocks: \"|name|dos-date-time|\", NUL, contents; the launch file's name\n"
    "    carries \"*\" and its extra arguments; a file larger than the block size\n"
    "    is stored as several blocks of the same name, which extraction appends;\n"
    "    a block that zlib does not shrink is stored (negative length).\n"
    "  Names are refused when absolute, with a drive or \":\", \"..\", device names\n"
    "  (CON, NUL, COM1...), characters Windows refuses, or twice (ignoring case).\n";

const char kListHelp[] =
    "usage: brelok-pack list PACKAGE\n"
    "  prints each span file's trailer (flags, checksum, space table), the language,\n"
    "  settings (with the pinned key) and download blocks (tokens decoded, the\n"
    "  inner setup's SHA-256) and every file block with its\n"
    "  size, stored size, kind and date. A spanned package is followed through its\n"
    "  span files (PACKAGE.002 ... or, for NAME.001, NAME.002 ...).\n";

const char kVerifyHelp[] =
    "usage: brelok-pack verify PACKAGE [--key KEY.pub [--pin-key NEW.pub]]\n"
    "  checks every span file's checksum and trailer, that every block lies inside\n"
    "  the file and inflates, that the blocks end where the trailer starts, that\n"
    "  every name is safe and that the file count matches. With --key also that\n"
    "  PACKAGE.sig is that key's signature of PACKAGE and that the package pins that\n"
    "  key; with --pin-key, a key rotation: signed by KEY, pinning NEW (both are\n"
    "  reported). Exit code 0 when sound, 1 with one line per problem otherwise.\n";

const char kKeygenHelp[] =
    "usage: brelok-pack keygen -o KEY\n"
    "  writes a new ECDSA P-256 key pair: KEY (PKCS#8 PEM, private, mode 0600) and\n"
    "  KEY.pub (SubjectPublicKeyInfo PEM). Existing files are never replaced.\n"
    "  openssl reads both: openssl dgst -sha256 -verify KEY.pub -signature F.sig F\n";

const char kReleaseHelp[] =
    "usage: brelok-pack release --folder DIR --settings FILE --stub Stub.exe\n"
    "                           --sign-key KEY --version N --out SITE [options]\n"
    "  builds DIR into a signed setup SITE/NAME (default: the information file's\n"
    "  name up to its first \".\" + \"-N.exe\"), writes NAME.sig and the signed\n"
    "  information file SITE/<info-file name> for version N. SITE then holds static\n"
    "  files only: upload it to any web server, object store or CDN; agents only\n"
    "  read it, so it scales like any static site.\n"
    "  --name NAME               file name of the setup in SITE\n"
    "  --pin-key NEW.pub         pin another public key in the setup (a key rotation:\n"
    "                            signed by KEY, installed agents then trust NEW only)\n"
    "  --download-url URL        DownloadURL_UPDATE (default: the package's update-site)\n"
    "  --authenticode-cert FILE --authenticode-key FILE\n"
    "                            sign the setup with Authenticode (osslsigncode, PEM\n"
    "                            certificate and key) before it is hashed and signed\n"
    "  --delta-from PREVIOUS.exe a patch from an earlier setup of this product (repeat\n"
    "                            for up to 8): agents that kept that release download\n"
    "                            the patch, rebuild this setup and check it against the\n"
    "                            signed size and SHA-256; any other agent takes the setup\n"
    "  --channel NAME            the channel (default stable): its information file\n"
    "                            is <info-file> for stable, else the name with NAME\n"
    "                            before the extension (App.Update.beta.info)\n"
    "  --force                   replace a live information file in SITE that the\n"
    "                            agents reading it could not verify (another key, no\n"
    "                            rotation); without it release refuses and writes nothing\n"
    "  --valid-days N, --stamp N (default N), --rollout, --minimum-version and the\n"
    "  switches of publish (--restart, --shutdown METHOD, --running-process PATH, ...)\n"
    "  as there; the build options --codec, --level, --long, --threads, --seed,\n"
    "  --quiet, --per-user, --follow-links as in build.\n"
    "  Every file is written aside and renamed into place, the information file last.\n";

const char kExpandHelp[] =
    "usage: brelok-pack expand SETUP -o OUT\n"
    "  writes the expanded form of SETUP: the same program, settings and files with\n"
    "  every file block stored. An agent keeps the installed release in this form\n"
    "  (AGENT.base beside it) and rebuilds the next release from it with the patch\n"
    "  that release --delta-from wrote; its SHA-256 is the base a patch names.\n";

const char kInitHelp[] =
    "usage: brelok-pack init DIR --name NAME [--per-user] [--engine FILE] [--stub FILE]\n"
    "  writes a new project into DIR (new or empty): settings.ini with every key\n"
    "  present and explained (defaults filled), app/ with the sample setup engine\n"
    "  (SampleEngine.exe, found beside brelok-pack or in its build tree, or --engine)\n"
    "  and its engine.ini, keys/publisher.key and .pub (as keygen), and README.md\n"
    "  with the next three commands: build, release, serve. NAME: letters, digits,\n"
    "  \"-\" and \"_\". --per-user: a project installed per user (StubUser.exe).\n";

const char kRolloutHelp[] =
    "usage: brelok-pack rollout --info-file FILE --sign-key KEY\n"
    "                           [--percent P | --halt | --resume] [--valid-days N]\n"
    "  re-signs a published information file without rebuilding the setup: the\n"
    "  share of machines offered the release (--percent 0-100; raising it only adds\n"
    "  machines), a halt (agents start no download of it and drop one in progress)\n"
    "  or its end, a new IssuedAt and ValidUntil = now + N days (default 7). With\n"
    "  --valid-days alone it only renews the expiry: run it daily, e.g. from cron:\n"
    "    brelok-pack rollout --info-file site/App.Update.info --sign-key KEY --valid-days 7\n"
    "  FILE must carry KEY's valid signature; it is written aside and renamed.\n";

const char kExtractHelp[] =
    "usage: brelok-pack extract PACKAGE -d FOLDER [--max-bytes SIZE] [--quiet]\n"
    "  unpacks every file as the setup program would (blocks of one name are\n"
    "  appended, DOS time stamps set), but starts nothing; prints the launch entry.\n"
    "  A file of the package replaces a file of the same name in FOLDER. Unsafe\n"
    "  names, damaged blocks, a failed checksum or more than --max-bytes (default\n"
    "  64G) of output stop extraction with an error and exit code 1. An internet\n"
    "  setup holds no files: extract names the setup it downloads.\n";

const char kTokenHelp[] =
    "usage: brelok-pack token encode TEXT [--seed N]\n"
    "       brelok-pack token decode STORED\n"
    "  encode prints the stored form (lower-case letters) that the setup program\n"
    "  decodes back to TEXT; every seed gives another stored form of the same token.\n"
    "  decode prints the token, or fails with exit code 1.\n";

const char kScrambleHelp[] =
    "usage: brelok-pack scramble (TEXT | --in FILE) [--key C] [--out FILE]\n"
    "       brelok-pack unscramble (TEXT | --in FILE) [--out FILE]\n"
    "  scramble writes \"Scrambled=01\", the key character (33..122, random unless\n"
    "  --key) and the scrambled bytes; the result may hold any byte, so --out\n"
    "  writes it to a file unchanged. unscramble returns other texts unchanged.\n";

const char kPublishHelp[] =
    "usage: brelok-pack publish --info-file FILE [options]\n"
    "  writes the information file of a release ([NewSetup], [General],\n"
    "  [AutoInform]); with --inform-file also the inform file of a notice.\n"
    "  --download-url URL         DownloadURL_UPDATE (folder of the update files)\n"
    "  --update-package FILE      NameOfUpdateFile and SizeOfUpdateFile from FILE\n"
    "  --update-name NAME, --update-size N   the same given by hand\n"
    "  --version-new N, --stamp N (default: VersionNew), --valid-versions LIST,\n"
    "  --program-name TEXT\n"
    "  --confirm-download, --confirm-download-force, --confirm-install,\n"
    "  --confirm-install-force, --background, --restart, --inform-finish,\n"
    "  --remove-startup-shortcut, --remove-check-shortcut      switches set to 1\n"
    "  --shutdown METHOD          message-box, wm-close, wm-quit, terminate or none\n"
    "  --running-process PATH     RunningProcess (macros allowed)\n"
    "  --inform-file FILE         write an inform file; sets General AutoInform=1\n"
    "  --inform-message TEXT      its message (may contain \"|\" and mark-up)\n"
    "  --inform-url URL           DownloadURL_INFORM\n"
    "  --token TEXT | --token-stored STORED | --token-from PACKAGE\n"
    "                             the package token the inform file carries\n"
    "  --scramble-inform          store the inform file scrambled\n"
    "  --inform-width N, --inform-height N   dialog size (default 360)\n"
    "  --sign-key KEY             sign the release: adds SHA256OfUpdateFile (with\n"
    "                             --update-package), SHA256OfInformFile, ValidUntil\n"
    "                             and the section [Signature]\n"
    "  --valid-days N             ValidUntil = now + N days (default 7)\n"
    "  --valid-until TIME         ValidUntil = TIME (YYYY-MM-DDTHH:MM:SSZ, UTC) instead\n"
    "  [Release] (signed with the rest):\n"
    "  --product-from PACKAGE     the product (information file name, update site,\n"
    "                             token hash) from PACKAGE; default --update-package,\n"
    "                             else --token-from; a signed file needs it (agents\n"
    "                             refuse another product's file)\n"
    "  --channel NAME             channel (default stable)\n"
    "  --rollout PERCENT          share of machines offered the release (default 100)\n"
    "  --minimum-version N        installations below N update without asking\n";

// The parsed command line: the positional words, the last value of each option, and every value of
// each option that took a value.
struct Args {
  // Words not starting with '-', plus a lone "-", kept in command-line order.
  std::vector<std::string> positional;
  // A std::map, so the last value wins when an option repeats, and iteration is sorted by name,
  // which fixes the order in which CheckUnknown reports.
  std::map<std::string, std::string> options;
  // Every value of an option given more than once (--delta-from), in order.
  std::map<std::string, std::vector<std::string>> repeated;
  // Also true for switches, which ParseArgs stores as "1".
  bool Has(const std::string& k) const { return options.count(k) != 0; }
  // Returns the option's last value, or d when the option was not given. An option written as --x=
  // yields an empty string, not d.
  std::string Get(const std::string& k, const std::string& d = "") const {
    auto it = options.find(k);
    return it == options.end() ? d : it->second;
  }
};

// Options that take no value: ParseArgs stores "1" for them, while any other word starting with
// '-' consumes the next argument. --long is listed here, so its window must be written as
// --long=N; with "--long 20", the 20 becomes a positional word.
const char* const kSwitches[] = {"--help",           "-h",
                                 "--quiet",          "--package-only",
                                 "--per-user",       "--follow-links",
                                 "--confirm-download",
                                 "--confirm-download-force", "--confirm-install",
                                 "--confirm-install-force",  "--background",
                                 "--restart",        "--inform-finish",
                                 "--remove-startup-shortcut", "--remove-check-shortcut",
                                 "--scramble-inform", "--force", "--halt", "--resume", "--long"};

// Every option that publish accepts. release accepts these as well, adds its own, and refuses a
// few of them itself.
const char* const kPublishOptions[] = {
    "--info-file",   "--download-url",    "--update-package",      "--update-name",  "--update-size",
    "--version-new", "--stamp",           "--valid-versions",      "--program-name", "--confirm-download",
    "--confirm-download-force", "--confirm-install", "--confirm-install-force", "--background", "--restart",
    "--inform-finish", "--remove-startup-shortcut", "--remove-check-shortcut", "--shutdown", "--running-process",
    "--inform-file", "--inform-message",  "--inform-url",          "--scramble-inform", "--inform-width",
    "--inform-height", "--token",         "--token-stored",        "--token-from",   "--seed",
    "--sign-key",    "--valid-days",     "--valid-until", "--product-from", "--channel", "--rollout",
    "--minimum-version"};

// Exact match only. A switch written with "=" has already been split by ParseArgs before this test
// is reached.
bool IsSwitch(const std::string& a) {
  for (const char* s : kSwitches)
    if (a == s) return true;
  return false;
}

// Reads argv from first on. Each word is "--name=value", a switch, an option followed by its
// value, or a positional word. A value is taken as it stands even when it begins with '-', so
// "--percent -5" stores "-5". The parse fails only when an option that needs a value is the last
// argument.
Result<Args> ParseArgs(int argc, char** argv, int first) {
  Args args;
  for (int i = first; i < argc; ++i) {
    std::string a = argv[i];
    if (a.size() > 1 && a[0] == '-' && a != "-") {
      const size_t eq = a.find('=');
      // Only the double-dash form is split at '='. "-o=x" falls through; since it is not a switch,
      // it becomes an option named "-o=x" that takes the next argument as its value.
      if (eq != std::string::npos && a.compare(0, 2, "--") == 0) {
        args.options[a.substr(0, eq)] = a.substr(eq + 1);
        args.repeated[a.substr(0, eq)].push_back(a.substr(eq + 1));
      } else if (IsSwitch(a)) {
        args.options[a] = "1";
      } else if (i + 1 < argc) {
        args.options[a] = argv[++i];
        // Valued options are also appended to repeated. --delta-from given three times keeps all
        // three values there, while options keeps only the third.
        args.repeated[a].push_back(args.options[a]);
      } else {
        return Fail("option " + a + " needs a value");
      }
    } else {
      args.positional.push_back(a);
    }
  }
  return args;
}

// Reads a byte count with an optional K, M or G suffix in either case, each a power of 1024: "16M"
// gives 16777216 and "3k" gives 3072. It returns false for empty text, any character other than
// digits after the suffix is removed, or more than 12 digits.
bool ParseSize(const std::string& text, int64_t& value) {
  std::string t = Trim(text);
  int64_t unit = 1;
  if (!t.empty()) {
    const char u = char(std::toupper(static_cast<unsigned char>(t.back())));
    if (u == 'K') unit = 1024;
    if (u == 'M') unit = 1 << 20;
    if (u == 'G') unit = int64_t(1) << 30;
    // The last character is dropped only when it was a recognised suffix. "16B" keeps its B and
    // then fails the digit test.
    if (unit != 1) t.pop_back();
  }
  if (t.empty() || t.find_first_not_of("0123456789") != std::string::npos || t.size() > 12) return false;
  // Only digits remain at this point, so StrToInt64Def is not expected to fall back to -1 here.
  value = StrToInt64Def(t, -1) * unit;
  return value >= 0;
}

// Prints the message to stderr behind the program-name prefix and returns 1. TRY_OR_EXIT returns
// this from the enclosing function, so that macro is usable only in functions returning int.
int ExitWithError(const std::string& message) {
  std::fprintf(stderr, "brelok-pack: %s\n", message.c_str());
  return 1;
}

// --seed N fixes the seed, and text that is not a number gives 0. Otherwise two random_device
// draws are mixed with the steady clock, so each run gets a different seed.
uint64_t SeedOf(const Args& args) {
  if (args.Has("--seed")) return uint64_t(StrToInt64Def(args.Get("--seed"), 0));
  std::random_device device;
  return (uint64_t(device()) << 32) ^ device() ^
         uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
}

// Fails on the first option, in sorted order, that is not in known. --help and -h always pass, so
// every command can print its help. Positional words are not checked.
Result<void> CheckUnknown(const Args& args, const std::vector<const char*>& known) {
  for (const auto& kv : args.options) {
    bool ok = kv.first == "--help" || kv.first == "-h";
    for (const char* k : known) ok = ok || kv.first == k;
    if (!ok) return Fail("unknown option " + kv.first);
  }
  return {};
}

// Exits with the failure's detail, or hands on the value.
#define TRY_OR_EXIT(expression)                                      \
  ({                                                                 \
    auto exitResult_ = (expression);                                 \
    if (!exitResult_.Ok()) return ExitWithError(exitResult_.Detail()); \
    exitResult_.TakeValue();                                         \
  })

// The execution level the program's manifest asks for ("" when it has none).
std::string ManifestLevel(const std::string& program) {
  // Reads up to 256 MB of the program and searches the raw bytes for the manifest attribute
  // level="...". A file that cannot be read gives "", the same as a program without a level.
  std::string bytes;
  if (!ReadWholeFile(program, bytes, int64_t(256) << 20)) return std::string();
  // The levels are tried in this order, so a file holding several level attributes reports the
  // first of this list that occurs, not the first in the file.
  for (const char* level : {"asInvoker", "requireAdministrator", "highestAvailable"})
    if (bytes.find(std::string("level=\"") + level + "\"") != std::string::npos) return level;
  return std::string();
}

// Whom a setup installs for: the one user who runs it, or the machine.
enum class SetupScope { kMachine, kUser };
SetupScope ScopeOf(const Args& args) { return args.Has("--per-user") ? SetupScope::kUser : SetupScope::kMachine; }

// The program matches the kind of setup: a per-user setup must not ask for
// elevation (it would install into the administrator's profile), a
// per-machine one must.
Result<void> CheckStubKind(const std::string& stub, SetupScope scope) {
  const std::string level = ManifestLevel(stub);
  // A per-user setup accepts only asInvoker. A per-machine one refuses only asInvoker, so
  // requireAdministrator, highestAvailable or no level all pass.
  if (scope == SetupScope::kUser && level != "asInvoker")
    return Fail("--per-user needs the per-user program StubUser.exe (manifest level asInvoker); " + stub +
                " asks for " + (level.empty() ? std::string("no level") : level));
  if (scope == SetupScope::kMachine && level == "asInvoker")
    return Fail(stub + " is the per-user program (manifest level asInvoker): give --per-user, or use Stub.exe");
  return {};
}

// Links are refused unless --follow-links is given; FilesFromFolder and FilesFromList both receive
// this policy.
LinkPolicy LinksOf(const Args& args) {
  return args.Has("--follow-links") ? LinkPolicy::kFollow : LinkPolicy::kRefuse;
}

// --codec, --level and --long of build and release.
const char* const kCodecOptions[] = {"--codec", "--level", "--long"};

// Fills the codec, level and window of options from --codec, --level and --long, and keeps the
// BuildOptions defaults for any that are absent. Only an unknown codec name fails in this
// function.
Result<void> CodecOptionsFromArgs(const Args& args, BuildOptions& options) {
  if (args.Has("--codec") && !ParseCodec(args.Get("--codec"), options.codec)) return Fail("--codec: zstd or deflate");
  // A level that is no number is refused as out of range, not taken as the default.
  if (args.Has("--level")) options.level = int(StrToInt64Def(args.Get("--level"), kCodecDefaultLevel - 1));
  if (args.Has("--long")) {
    // The bare switch reads as "1": the widest window a setup decodes.
    const std::string value = args.Get("--long");
    // --long=1 reads the same as the bare switch. Any other value that is not a number becomes -1.
    options.longWindowLog = value == "1" ? kMaxZstdWindowLog : int(StrToInt64Def(value, -1));
  }
  return {};
}

// The build command checks the options, reads and checks the settings, pins the signing key, lists
// the input and builds. It then signs the finished file and prints every file written plus a
// summary line.
int Build(const Args& args) {
  TRY_OR_EXIT(CheckUnknown(args, {"--folder", "--list", "--settings", "-o", "--output", "--stub", "--span-size",
                                  "--block-size", "--codec", "--level", "--long", "--threads", "--seed", "--quiet",
                                  "--sign-key", "--package-only", "--per-user", "--follow-links"}));
  // Without a program the output is a bare package that Windows cannot run.
  if (args.Has("--stub") == args.Has("--package-only"))
    return ExitWithError(args.Has("--stub") ? "--stub and --package-only exclude each other"
                                   : "build needs --stub Stub.exe to make a setup program (StubUser.exe with "
                                     "--per-user), or --package-only to write the package alone, a data file "
                                     "Windows cannot run");
  // The stub's manifest level is checked before the settings or inputs are read, so a stub that
  // does not match --per-user fails first.
  if (args.Has("--stub")) TRY_OR_EXIT(CheckStubKind(args.Get("--stub"), ScopeOf(args)));
  // The seed is fixed before the settings are read because ReadSettingsFile receives it; --seed
  // thus sets the random parts of tokens encoded from the settings.
  const uint64_t seed = SeedOf(args);
  if (!args.Has("--settings")) return ExitWithError("build needs --settings FILE (brelok-pack init writes one)");
  PackSettings settings = TRY_OR_EXIT(ReadSettingsFile(args.Get("--settings"), seed));
  TRY_OR_EXIT(CheckSetupSettings(settings));
  // The per-user flag is added after CheckSetupSettings, so the check sees the flags exactly as
  // the file gave them.
  if (ScopeOf(args) == SetupScope::kUser) settings.flags |= kFlagPerUser;
  std::unique_ptr<SigningKey> key;
  if (args.Has("--sign-key")) {
    if (args.Has("--span-size")) return ExitWithError("--sign-key: a signed package is one file (no --span-size)");
    key = TRY_OR_EXIT(SigningKey::Load(args.Get("--sign-key")));
    // The public key is written into the settings before BuildPackage runs, so the package pins
    // the same key that signs it afterwards. A spanned package would be several files, hence the
    // refusal just above.
    settings.signingKeyHex = HexOf(key->Public());
  }
  if (args.Has("--folder") == args.Has("--list")) return ExitWithError("give either --folder or --list (see build --help)");
  // Exactly one of --folder and --list was given (checked just above); both honour --follow-links.
  const std::vector<InputFile> files = TRY_OR_EXIT(args.Has("--folder") ? FilesFromFolder(args.Get("--folder"), LinksOf(args))
                                                                        : FilesFromList(args.Get("--list"), LinksOf(args)));
  BuildOptions options;
  // -o wins over --output when both are given.
  options.output = args.Get("-o", args.Get("--output"));
  options.stubPath = args.Get("--stub");
  options.progress = !args.Has("--quiet");
  if (args.Has("--span-size") && !ParseSize(args.Get("--span-size"), options.spanSize))
    return ExitWithError("--span-size: not a size");
  if (args.Has("--block-size") && !ParseSize(args.Get("--block-size"), options.blockSize))
    return ExitWithError("--block-size: not a size");
  TRY_OR_EXIT(CodecOptionsFromArgs(args, options));
  // Values outside 1 to 64 are refused, including text that is not a number, which reads as -1.
  if (args.Has("--threads")) {
    options.threads = int(StrToInt64Def(args.Get("--threads"), -1));
    if (options.threads < 1 || options.threads > 64) return ExitWithError("--threads: 1 to 64");
  }
  // BuildResult supplies the written file names and the counts printed below: files, input and
  // package bytes, compressed and stored blocks.
  const BuildResult result = TRY_OR_EXIT(BuildPackage(settings, files, options));
  // Signing happens only after BuildPackage has returned, so the detached signature covers the
  // complete output file. Its name, output + ".sig", is printed below.
  if (key) TRY_OR_EXIT(SignFileDetached(*key, options.output));
  // One line per file BuildPackage wrote; --span-size gives several.
  for (const std::string& f : result.files) std::printf("%s\n", f.c_str());
  if (key) std::printf("%s.sig\n", options.output.c_str());
  std::printf("%u files, %lld bytes in, %lld bytes out (%d compressed, %d stored blocks)\n", result.fileCount,
              (long long)result.inputBytes, (long long)result.packageBytes, result.compressedBlocks,
              result.storedBlocks);
  return 0;
}

int List(const Args& args) {
  if (args.positional.size() != 1) return ExitWithError("list needs one package (see list --help)");
  std::string report;
  const Result<void> listed = ListPackage(args.positional[0], report);
  // The report is printed even when listing fails, so whatever was read before the failure appears
  // ahead of the error.
  std::fputs(report.c_str(), stdout);
  return listed ? 0 : ExitWithError(listed.Detail());
}

// The verify command runs the package checks of VerifyPackage, then, with --key, checks the
// detached signature and the pinned key. Every problem is collected, printed after the report, and
// makes the exit code 1.
int Verify(const Args& args) {
  TRY_OR_EXIT(CheckUnknown(args, {"--key", "--pin-key"}));
  if (args.Has("--pin-key") && !args.Has("--key")) return ExitWithError("--pin-key goes with --key (the signing key)");
  if (args.positional.size() != 1) return ExitWithError("verify needs one package (see verify --help)");
  std::string report;
  std::vector<std::string> problems;
  bool ok = VerifyPackage(args.positional[0], report, problems);
  if (args.Has("--key")) {
    const Result<PublicKey> loaded = LoadPublicKeyFile(args.Get("--key"));
    // Fail("") only fills the variable. When loading fails, the branch below reports the load
    // error and never reads verified.
    const Result<void> verified = loaded ? VerifyFileDetached(loaded.Value(), args.positional[0]) : Fail("");
    std::string text;
    if (!loaded) {
      // When a key fails to load but reads, within 1 MB, as a PEM private key, the problem line
      // names KEY.pub instead of giving the loader's message.
      const bool privateKey = ReadWholeFile(args.Get("--key"), text, 1 << 20) &&
                              text.find("PRIVATE KEY-----") != std::string::npos;
      problems.push_back(privateKey ? args.Get("--key") + " is a private key; verify takes the public one: " +
                                          args.Get("--key") + ".pub"
                                    : loaded.Detail());
      ok = false;
    } else if (!verified) {
      problems.push_back(verified.Detail());
      ok = false;
    } else {
      report += "signature: verified with " + args.Get("--key") + "\n";
      // A rotation: signed by the key installed agents pin, pinning the
      // next one for the agents it installs.
      const std::string nextName = args.Get("--pin-key", args.Get("--key"));
      const Result<PublicKey> next = args.Has("--pin-key") ? LoadPublicKeyFile(nextName) : loaded;
      if (!next) {
        problems.push_back(next.Detail());
        ok = false;
      } else if (PackageDescriptor(args.positional[0]).SigningKeyItem() != HexOf(next.Value())) {
        problems.push_back(args.Has("--pin-key") ? "the package does not pin " + nextName + " (settings item 5)"
                                                 : "the package does not pin this key (settings item 5); a key "
                                                   "rotation is verified with --pin-key NEW.pub");
        ok = false;
      } else if (args.Has("--pin-key")) {
        report += "pinned key: " + nextName + " (a rotation: agents it installs trust only this key)\n";
      }
    }
  }
  std::fputs(report.c_str(), stdout);
  // Each problem is printed with the prefix PROBLEM:, then one verdict line follows; the exit code
  // matches that verdict.
  for (const std::string& p : problems) std::printf("PROBLEM: %s\n", p.c_str());
  std::printf("%s\n", ok ? "package is sound" : "package has problems");
  return ok ? 0 : 1;
}

// The extract command unpacks with ExtractPackage, then reads the same path through
// PackageDescriptor to describe an internet setup's download.
int Extract(const Args& args) {
  TRY_OR_EXIT(CheckUnknown(args, {"-d", "--destination", "--max-bytes", "--quiet"}));
  if (args.positional.size() != 1) return ExitWithError("extract needs one package (see extract --help)");
  ExtractOptions options;
  // -d wins over --destination. An empty result is refused before the package is opened.
  options.destination = args.Get("-d", args.Get("--destination"));
  options.progress = !args.Has("--quiet");
  if (options.destination.empty()) return ExitWithError("extract needs a destination folder (-d)");
  if (args.Has("--max-bytes") && !ParseSize(args.Get("--max-bytes"), options.maxBytes))
    return ExitWithError("--max-bytes: not a size");
  const ExtractResult result = TRY_OR_EXIT(ExtractPackage(args.positional[0], options));
  std::printf("%zu files, %lld bytes extracted to %s\n", result.written.size(), (long long)result.bytes,
              options.destination.c_str());
  const PackageDescriptor info(args.positional[0]);
  if (info.InternetSetup()) {
    const std::string folder = info.DownloadFolder();
    const std::string sha = info.DownloadSha256();
    // Joins folder and file with "/" unless the folder is empty or already ends in one: folder
    // "dl" and file "Inner.exe" print "dl/Inner.exe". An unknown size prints "?", and a missing
    // SHA-256 is stated as such.
    std::printf("internet setup: it holds no files and downloads %s%s%s (%s bytes%s); extract that setup to see "
                "what it installs\n",
                folder.c_str(), folder.empty() || folder.back() == '/' ? "" : "/", info.DownloadFileName().c_str(),
                info.DownloadSize().empty() ? "?" : info.DownloadSize().c_str(),
                sha.empty() ? ", no SHA-256 pinned" : (", SHA-256 " + sha).c_str());
  }
  if (!result.launchEntry.empty()) std::printf("launch entry: %s\n", result.launchEntry.c_str());
  return 0;
}

// The token command needs exactly two positional words, the way and the text; --seed changes only
// the stored form that encode prints.
int Token(const Args& args) {
  if (args.positional.size() != 2) return ExitWithError("see token --help");
  if (args.positional[0] == "encode") {
    const std::string stored = EncodeToken(args.positional[1], SeedOf(args));
    // The length is checked after encoding, against kMaxStoredToken.
    if (stored.size() > kMaxStoredToken) return ExitWithError("token too long for the setup program to read");
    std::printf("%s\n", stored.c_str());
    return 0;
  }
  if (args.positional[0] == "decode") {
    bool ok = false;
    // DecodeToken reports success through ok; the returned text is printed only when ok is true.
    const std::string plain = DecodeToken(args.positional[1], &ok);
    if (!ok) return ExitWithError("the text does not decode as a token");
    std::printf("%s\n", plain.c_str());
    return 0;
  }
  return ExitWithError("token: encode or decode (see token --help)");
}

// Which way ScrambleCommand turns its input.
enum class ScrambleWay { kScramble, kUnscramble };

// Input comes from --in, read whole up to 64 MB, when that option is given; otherwise it is the
// single positional word. --in wins when both are present.
int ScrambleCommand(const Args& args, ScrambleWay way) {
  std::string input;
  if (args.Has("--in")) {
    if (!ReadWholeFile(args.Get("--in"), input, 1 << 26)) return ExitWithError("cannot read " + args.Get("--in"));
  } else if (args.positional.size() == 1) {
    input = args.positional[0];
  } else {
    return ExitWithError("give one TEXT or --in FILE");
  }
  std::string output;
  if (way == ScrambleWay::kScramble) {
    if (args.Has("--key")) {
      const std::string key = args.Get("--key");
      // The key must be exactly one byte with a code from 33 to 122, so an empty value or two
      // characters are refused.
      if (key.size() != 1 || key[0] < 33 || key[0] > 122) return ExitWithError("--key: one character with code 33..122");
      output = Scramble(input, key[0]);
    } else {
      output = ScrambleWithRandomKey(input);
    }
  } else {
    output = Unscramble(input);
  }
  // --out writes the bytes exactly as produced. On stdout they are followed by a newline, which
  // matters for scrambled output that may hold any byte.
  if (args.Has("--out")) {
    if (!WriteWholeFile(args.Get("--out"), output)) return ExitWithError("cannot write " + args.Get("--out"));
    return 0;
  }
  std::fwrite(output.data(), 1, output.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}

// The publish options of the command line; release shares them.
Result<void> PublishOptionsFromArgs(const Args& args, PublishOptions& o, std::unique_ptr<SigningKey>& key) {
  // A later option for the same key wins (--update-name after --update-package).
  auto set = [&o](const char* k, const std::string& value) { SetKeyValue(o.newSetup, k, value); };
  if (args.Has("--download-url")) set("DownloadURL_UPDATE", args.Get("--download-url"));
  // --update-package must name an existing file, not a folder. Its base name and size on disk fill
  // NameOfUpdateFile and SizeOfUpdateFile, and the path is kept in o.updatePackage for later
  // steps.
  if (args.Has("--update-package")) {
    const FileStat st = StatPath(args.Get("--update-package"));
    if (!st.exists || st.isDir)
      return Fail("cannot read " + args.Get("--update-package"));
    o.updatePackage = args.Get("--update-package");
    set("NameOfUpdateFile", BaseName(o.updatePackage));
    set("SizeOfUpdateFile", IntToStr(st.size));
  }
  // These run after --update-package, which is what lets --update-name and --update-size replace
  // the values it filled in.
  if (args.Has("--update-name")) set("NameOfUpdateFile", args.Get("--update-name"));
  if (args.Has("--update-size")) set("SizeOfUpdateFile", args.Get("--update-size"));
  if (args.Has("--version-new")) set("VersionNew", args.Get("--version-new"));
  if (args.Has("--stamp")) set("Stamp", args.Get("--stamp"));
  if (args.Has("--valid-versions")) set("ValidVersions", args.Get("--valid-versions"));
  if (args.Has("--program-name")) set("ProgramName", args.Get("--program-name"));
  const struct {
    const char* option;
    const char* key;
  } switches[] = {{"--confirm-download", "RequestConfirmationBeforeDownload"},
                  {"--confirm-download-force", "RequestConfirmationBeforeDownloadForce"},
                  {"--confirm-install", "RequestConfirmationBeforeInstall"},
                  {"--confirm-install-force", "RequestConfirmationBeforeInstallForce"},
                  {"--background", "BackgroundUpdate"},
                  {"--restart", "RestartProcess"},
                  {"--inform-finish", "InformFinish"},
                  {"--remove-startup-shortcut", "RemoveStartUpShortcut"},
                  {"--remove-check-shortcut", "RemoveCheckForNewUpdateShortcut"}};
  // All nine switch keys are written on every publish: "1" when the option was given, "0"
  // otherwise.
  for (const auto& sw : switches) set(sw.key, args.Has(sw.option) ? "1" : "0");
  if (args.Has("--shutdown")) {
    // Maps each --shutdown word to the exact ShutDownMethod text written into the file; any other
    // word fails.
    const std::map<std::string, std::string> methods = {{"message-box", "Issue a Message Box"},
                                                        {"wm-close", "Using WM_CLOSE"},
                                                        {"wm-quit", "Using WM_QUIT"},
                                                        {"terminate", "Using Terminate Process"},
                                                        {"none", "Don't Shut Down"}};
    auto it = methods.find(args.Get("--shutdown"));
    if (it == methods.end())
      return Fail("--shutdown: message-box, wm-close, wm-quit, terminate or none");
    set("ShutDownMethod", it->second);
  }
  if (args.Has("--running-process")) set("RunningProcess", args.Get("--running-process"));
  o.informFile = args.Get("--inform-file");
  o.informMessage = args.Get("--inform-message");
  o.informUrl = args.Get("--inform-url");
  o.scrambleInform = args.Has("--scramble-inform");
  // A width or height that is not a number falls back to 360, the same as an absent one.
  o.informWidth = int(StrToInt64Def(args.Get("--inform-width", "360"), 360));
  o.informHeight = int(StrToInt64Def(args.Get("--inform-height", "360"), 360));
  // The three token options are applied in this order and each overwrites the one before, so
  // --token-from wins over --token-stored, which wins over --token.
  if (args.Has("--token")) o.informTokenStored = EncodeToken(args.Get("--token"), SeedOf(args));
  if (args.Has("--token-stored")) o.informTokenStored = args.Get("--token-stored");
  if (args.Has("--token-from")) {
    const PackageDescriptor info(args.Get("--token-from"));
    // A file is taken as a package only when its trailer magic matches. Its token is then copied
    // in the stored, encoded form.
    if (!info.Trailer().MagicOk())
      return Fail(args.Get("--token-from") + " is not a package");
    o.informTokenStored = info.PackageToken(TokenForm::Stored);
  }
  if (args.Has("--valid-days")) {
    o.validDays = int(StrToInt64Def(args.Get("--valid-days"), -1));
    if (o.validDays < 1 || o.validDays > 3650)
      return Fail("--valid-days: 1 to 3650");
  }
  // nowUtc is the current time unless --valid-until is given. In that case validDays becomes 0 and
  // nowUtc carries the parsed expiry instead.
  o.nowUtc = int64_t(std::time(nullptr));
  if (args.Has("--valid-until")) {
    int64_t until = 0;
    // Fails when --valid-days is also present, or when ParseUtcTime does not accept the text as
    // YYYY-MM-DDTHH:MM:SSZ.
    if (args.Has("--valid-days") || !ParseUtcTime(args.Get("--valid-until"), until))
      return Fail("--valid-until: YYYY-MM-DDTHH:MM:SSZ (UTC), not with --valid-days");
    o.validDays = 0;
    o.nowUtc = until;
  }
  if (args.Has("--sign-key")) {
    // The loaded key is owned by the caller's key pointer; o.signingKey only borrows it, so the
    // caller must keep key alive until Publish has run.
    key = TRY(SigningKey::Load(args.Get("--sign-key")));
    o.signingKey = key.get();
  }
  return {};
}

// The [Release] options of publish and release.
Result<void> ReleaseTermsFromArgs(const Args& args, PublishOptions& o) {
  // issuedUtc is always the current time, kept apart from nowUtc, which --valid-until may replace.
  o.issuedUtc = int64_t(std::time(nullptr));
  o.channel = args.Get("--channel", kDefaultChannel);
  if (!IsChannelName(o.channel))
    return Fail("--channel: 1 to 32 of a-z, 0-9, - and _");
  if (args.Has("--rollout")) {
    // Text that is not a number becomes -1 and is refused with the range error, the same as for
    // --minimum-version below.
    o.rolloutPercent = int(StrToInt64Def(args.Get("--rollout"), -1));
    if (o.rolloutPercent < 0 || o.rolloutPercent > 100)
      return Fail("--rollout: a percentage 0 to 100");
  }
  if (args.Has("--minimum-version")) {
    o.minimumVersion = StrToInt64Def(args.Get("--minimum-version"), -1);
    if (o.minimumVersion < 0 || o.minimumVersion > 2147483647)
      return Fail("--minimum-version: 0 to 2147483647");
  }
  // Only a signed file needs the product; an unsigned update may be any file.
  const std::string packaged = o.updatePackage.empty() ? args.Get("--token-from") : o.updatePackage;
  const std::string from = args.Get("--product-from", args.Has("--sign-key") ? packaged : "");
  if (!from.empty()) o.product = TRY(ProductOfPackage(from));
  return {};
}

// The rollout command accepts at most one of --percent, --halt and --resume, or --valid-days
// alone. Resign then re-signs --info-file with --sign-key, and its summary is printed.
int RolloutCommand(const Args& args) {
  TRY_OR_EXIT(CheckUnknown(args, {"--info-file", "--sign-key", "--percent", "--halt", "--resume", "--valid-days"}));
  if (!args.Has("--info-file") || !args.Has("--sign-key")) return ExitWithError("rollout needs --info-file and --sign-key");
  const int changes = int(args.Has("--percent")) + int(args.Has("--halt")) + int(args.Has("--resume"));
  if (changes > 1) return ExitWithError("rollout: one of --percent, --halt and --resume");
  if (changes == 0 && !args.Has("--valid-days"))
    return ExitWithError("rollout: --percent P, --halt, --resume or --valid-days N (see rollout --help)");
  RolloutChange change;
  change.infoFile = args.Get("--info-file");
  if (args.Has("--percent")) {
    change.percent = int(StrToInt64Def(args.Get("--percent"), -1));
    if (*change.percent < 0 || *change.percent > 100) return ExitWithError("--percent: 0 to 100");
  }
  // halted is set only when --halt or --resume is given: true for --halt, false for --resume.
  // Otherwise it keeps the value RolloutChange starts with.
  if (args.Has("--halt") || args.Has("--resume")) change.halted = args.Has("--halt");
  // --valid-days defaults to 7 and applies on every rollout, so each change also renews the
  // expiry; text that is not a number is refused.
  change.validDays = int(StrToInt64Def(args.Get("--valid-days", "7"), -1));
  if (change.validDays < 1 || change.validDays > 3650) return ExitWithError("--valid-days: 1 to 3650");
  change.nowUtc = int64_t(std::time(nullptr));
  // change.key borrows the key, which this unique_ptr owns until the function returns, after
  // Resign.
  const std::unique_ptr<SigningKey> key = TRY_OR_EXIT(SigningKey::Load(args.Get("--sign-key")));
  change.key = key.get();
  const std::string summary = TRY_OR_EXIT(Resign(change));
  std::printf("%s\n", summary.c_str());
  return 0;
}

// The publish command reads its options before the release terms because ReleaseTermsFromArgs
// needs o.updatePackage. Publish writes the files, and their paths are printed.
int PublishCommand(const Args& args) {
  TRY_OR_EXIT(CheckUnknown(args, std::vector<const char*>(std::begin(kPublishOptions), std::end(kPublishOptions))));
  PublishOptions o;
  std::unique_ptr<SigningKey> key;
  o.infoFile = args.Get("--info-file");
  TRY_OR_EXIT(PublishOptionsFromArgs(args, o, key));
  TRY_OR_EXIT(ReleaseTermsFromArgs(args, o));
  TRY_OR_EXIT(Publish(o));
  std::printf("%s\n", o.infoFile.c_str());
  if (!o.informFile.empty()) std::printf("%s\n", o.informFile.c_str());
  return 0;
}

// The keygen command takes the key path from -o or --output; GenerateKeyFiles writes KEY and
// KEY.pub, and both paths are printed.
int Keygen(const Args& args) {
  TRY_OR_EXIT(CheckUnknown(args, {"-o", "--output"}));
  const std::string path = args.Get("-o", args.Get("--output"));
  if (path.empty()) return ExitWithError("keygen needs -o KEY");
  TRY_OR_EXIT(GenerateKeyFiles(path));
  std::printf("%s\n%s.pub\n", path.c_str(), path.c_str());
  return 0;
}

// Runs a program with its arguments; its exit code, -1 when it did not run.
int RunTool(const std::vector<std::string>& argv) {
#ifdef _WIN32
  // _spawnvp joins the arguments into one command line, so an argument is wrapped in double quotes
  // only when it contains a space.
  std::vector<std::string> quoted;
  std::vector<const char*> pointers;
  for (const std::string& a : argv) quoted.push_back(a.find(' ') == std::string::npos ? a : "\"" + a + "\"");
  for (const std::string& q : quoted) pointers.push_back(q.c_str());
  pointers.push_back(nullptr);
  // _P_WAIT waits for the program to finish; the result is its exit code, or -1 when it could not
  // start.
  return int(_spawnvp(_P_WAIT, pointers[0], pointers.data()));
#else
  std::vector<char*> pointers;
  for (const std::string& a : argv) pointers.push_back(const_cast<char*>(a.c_str()));
  pointers.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp searches PATH for argv[0]. A failed start returns -1 before any wait.
  if (posix_spawnp(&pid, pointers[0], nullptr, nullptr, pointers.data(), environ) != 0) return -1;
  int status = 0;
  // A failed wait, or a program ended by a signal, also gives -1, so a return of 0 or more is
  // always a normal exit code.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
#endif
}

// Signs program in place with Authenticode through osslsigncode.
Result<void> SignAuthenticode(const std::string& program, const std::string& cert, const std::string& key) {
  // osslsigncode writes the signed program to a separate copy. The rename replaces the original
  // only after a zero exit code; -n passes the program's base name to the tool.
  const std::string signedCopy = program + ".authenticode";
  const int code = RunTool({"osslsigncode", "sign", "-certs", cert, "-key", key, "-n", BaseName(program), "-in",
                            program, "-out", signedCopy});
  // A nonzero exit or a failed rename removes the copy. The message tells apart a tool that could
  // not run (-1), a nonzero exit code, and a rename failure after exit code 0.
  if (code != 0 || std::rename(signedCopy.c_str(), program.c_str()) != 0) {
    std::remove(signedCopy.c_str());
    return Fail(code < 0 ? "cannot run osslsigncode (Debian package osslsigncode)"
                         : "osslsigncode could not sign " + program + " with " + cert + " and " + key +
                               (code > 0 ? " (exit code " + IntToStr(code) + ")" : ""));
  }
  return {};
}

// The release's setup, aside: built, Authenticode-signed when asked (first:
// the hash and signature of the release are those of the file as served),
// signed, and the product it belongs to read back from it.
Result<void> BuildSignedSetup(const Args& args, const PackSettings& settings, const std::vector<InputFile>& files,
                              const BuildOptions& build, const SigningKey& key, ProductIdentity& product) {
  TRY(BuildPackage(settings, files, build));
  if (args.Has("--authenticode-cert"))
    TRY(SignAuthenticode(build.output, args.Get("--authenticode-cert"), args.Get("--authenticode-key")));
  TRY(SignFileDetached(key, build.output));
  // The product identity is read back from the finished file, so it describes exactly the file
  // that is published.
  product = TRY(ProductOfPackage(build.output));
  return {};
}

// The patches of --delta-from beside the setup, listed in the information
// file; the files written.
Result<std::vector<std::string>> AddDeltas(const Args& args, const std::string& setup, PublishOptions& o) {
  // Reads repeated rather than options, so every --delta-from counts, in command-line order.
  // Without any, no patch is written and the list is empty.
  const auto from = args.repeated.find("--delta-from");
  if (from == args.repeated.end()) return std::vector<std::string>();
  const std::vector<Delta> deltas = TRY(WriteDeltas(setup, from->second, kZstdDefaultLevel));
  std::vector<std::string> written;
  for (size_t i = 0; i < deltas.size(); ++i) {
    // Each patch entry goes into o.newSetup under DeltaKey(1), DeltaKey(2) and so on, in the order
    // WriteDeltas returned them, and its path is kept for printing.
    o.newSetup.push_back({DeltaKey(int(i) + 1), DeltaEntryText(deltas[i].entry)});
    written.push_back(deltas[i].path);
  }
  return written;
}

// The release command builds, signs and publishes in one run. Checks that fail without writing
// come first. Then the setup is built aside, signed, moved into place with its signature, the
// patches are written, and Publish writes the information file last.
int Release(const Args& args) {
  // release accepts every publish option, its own options and the codec options; the list is
  // assembled at run time from the shared arrays.
  std::vector<const char*> known(std::begin(kPublishOptions), std::end(kPublishOptions));
  for (const char* k : {"--folder", "--settings", "--stub", "--version", "--out", "--name", "--threads", "--quiet",
                        "--pin-key", "--per-user", "--follow-links", "--authenticode-cert", "--authenticode-key",
                        "--force", "--delta-from"})
    known.push_back(k);
  known.insert(known.end(), std::begin(kCodecOptions), std::end(kCodecOptions));
  TRY_OR_EXIT(CheckUnknown(args, known));
  for (const char* required : {"--folder", "--settings", "--stub", "--sign-key", "--version", "--out"})
    if (!args.Has(required)) return ExitWithError(std::string("release needs ") + required + " (see release --help)");
  // release derives these itself (file name, size, version, product), so giving them is refused
  // rather than merged.
  for (const char* refused :
       {"--info-file", "--update-package", "--update-name", "--update-size", "--version-new", "--product-from"})
    if (args.Has(refused)) return ExitWithError(std::string(refused) + ": release sets it itself");
  // A version that is not a number reads as 0 and fails the range check, like any value below 1.
  const int64_t version = StrToInt64Def(args.Get("--version"), 0);
  if (version < 1 || version > 2147483647) return ExitWithError("--version: 1 to 2147483647");

  if (args.Has("--authenticode-cert") != args.Has("--authenticode-key"))
    return ExitWithError("--authenticode-cert and --authenticode-key go together");
  TRY_OR_EXIT(CheckStubKind(args.Get("--stub"), ScopeOf(args)));
  PackSettings settings = TRY_OR_EXIT(ReadSettingsFile(args.Get("--settings"), SeedOf(args)));
  TRY_OR_EXIT(CheckSetupSettings(settings));
  if (ScopeOf(args) == SetupScope::kUser) settings.flags |= kFlagPerUser;
  // Only the base name of the settings' info-file is used; the folder always comes from --out.
  const std::string infoName = BaseName(settings.infoFile);
  if (infoName.empty()) return ExitWithError("release: the settings name no info-file");
  const std::string site = args.Get("--out");
  if (!MakeDirs(site)) return ExitWithError("cannot create " + site);
  // Default name: the info-file name up to its first '.', a dash, the version and ".exe", so
  // App.Update.info at version 7 gives App-7.exe. A name without '.' is used whole.
  const std::string name = args.Get("--name", infoName.substr(0, infoName.find('.')) + "-" + IntToStr(version) + ".exe");
  // The setup may not share the information file's name (compared with SameText), so neither file
  // can overwrite the other in SITE.
  if (!IsPlainFileName(name) || SameText(name, infoName)) return ExitWithError("--name: a plain file name other than " + infoName);

  PublishOptions o;
  std::unique_ptr<SigningKey> key;
  TRY_OR_EXIT(PublishOptionsFromArgs(args, o, key));
  TRY_OR_EXIT(ReleaseTermsFromArgs(args, o));
  // Each channel gets its own information file name inside SITE.
  o.infoFile = site + kSep + ChannelInfoName(infoName, o.channel);
  // key is set here because --sign-key is required above and PublishOptionsFromArgs loaded it.
  // Without --force, CheckReplaceable tests the live information file against this key before
  // anything is built.
  if (!args.Has("--force")) TRY_OR_EXIT(CheckReplaceable(o.infoFile, key->Public()));
  // The pinned key defaults to the signing key. --pin-key pins another one, a rotation, while KEY
  // still signs this release.
  const PublicKey pinned =
      args.Has("--pin-key") ? TRY_OR_EXIT(LoadPublicKeyFile(args.Get("--pin-key"))) : key->Public();
  settings.signingKeyHex = HexOf(pinned);
  const std::vector<InputFile> files = TRY_OR_EXIT(FilesFromFolder(args.Get("--folder"), LinksOf(args)));
  BuildOptions build;
  // Built and signed aside, renamed into place before the information file
  // that names it.
  const std::string packagePath = site + kSep + name;
  // The setup is built under AsidePath and moved to packagePath only once the setup and its
  // signature are complete.
  build.output = AsidePath(packagePath);
  build.stubPath = args.Get("--stub");
  build.progress = !args.Has("--quiet");
  TRY_OR_EXIT(CodecOptionsFromArgs(args, build));
  if (args.Has("--threads")) build.threads = int(StrToInt64Def(args.Get("--threads"), 0));
  // BuildSignedSetup writes o.product, replacing whatever ReleaseTermsFromArgs set.
  const Result<void> built = BuildSignedSetup(args, settings, files, build, *key, o.product);
  // The signature is moved before the setup, so a setup under its final name already has its .sig
  // beside it. On any failure the aside files are removed and nothing is published.
  if (!built || !MoveIntoPlace(build.output + ".sig", packagePath + ".sig") ||
      !MoveIntoPlace(build.output, packagePath)) {
    std::remove((build.output + ".sig").c_str());
    std::remove(build.output.c_str());
    // A failed build reports its own detail; after a successful build, the failure can only have
    // been a move.
    return ExitWithError(built ? "cannot rename the setup into " + packagePath : built.Detail());
  }
  build.output = packagePath;
  o.updatePackage = build.output;
  // DownloadURL_UPDATE is added only when --download-url did not set it. The name, size and
  // version are always appended, from the file now in place.
  if (!HasKey(o.newSetup, "DownloadURL_UPDATE")) o.newSetup.push_back({"DownloadURL_UPDATE", settings.updateSite});
  o.newSetup.push_back({"NameOfUpdateFile", name});
  // The size is taken from the file on disk after Authenticode signing and the move, so it matches
  // the served file.
  o.newSetup.push_back({"SizeOfUpdateFile", IntToStr(StatPath(build.output).size)});
  o.newSetup.push_back({"VersionNew", IntToStr(version)});
  // Stamp defaults to the version unless --stamp set it.
  if (!HasKey(o.newSetup, "Stamp")) o.newSetup.push_back({"Stamp", IntToStr(version)});
  // Patches are made from the setup in its final place, and their entries are in o.newSetup before
  // Publish writes the file.
  const std::vector<std::string> patches = TRY_OR_EXIT(AddDeltas(args, build.output, o));
  // Publish runs last, so the information file appears only after the setup, its signature and
  // every patch are in place.
  TRY_OR_EXIT(Publish(o));
  for (const std::string& patch : patches) std::printf("%s\n", patch.c_str());
  // Patch paths are printed first, then the setup, its signature and the information file, one per
  // line.
  std::printf("%s\n%s.sig\n%s\n", build.output.c_str(), build.output.c_str(), o.infoFile.c_str());
  return 0;
}

// The expand command takes one SETUP and -o. ExpandedSetupOf builds the whole expanded form in
// memory, and WriteWholeFile writes it.
int ExpandCommand(const Args& args) {
  TRY_OR_EXIT(CheckUnknown(args, {"-o"}));
  if (args.positional.size() != 1 || !args.Has("-o")) return ExitWithError("usage: brelok-pack expand SETUP -o OUT");
  const std::string expanded = TRY_OR_EXIT(ExpandedSetupOf(args.positional[0]));
  if (!WriteWholeFile(args.Get("-o"), expanded)) return ExitWithError("cannot write " + args.Get("-o"));
  std::printf("%s\n", args.Get("-o").c_str());
  return 0;
}

// The init command fills InitOptions, searches for a sample engine and a stub when they are not
// given, and lets InitProject write the project. A missing engine or stub only adds a note to the
// output.
int Init(const Args& args, const char* argv0) {
  TRY_OR_EXIT(CheckUnknown(args, {"--name", "--per-user", "--engine", "--stub"}));
  if (args.positional.size() != 1 || !args.Has("--name")) return ExitWithError("usage: brelok-pack init DIR --name NAME");
  InitOptions o;
  o.dir = args.positional[0];
  o.name = args.Get("--name");
  o.perUser = args.Has("--per-user");
  o.seed = SeedOf(args);
  // Beside the packager when installed; in the build tree, the Windows tree's.
  const std::string tools = ProgramFolder(argv0);
  const std::string stubName = o.perUser ? "StubUser.exe" : "Stub.exe";
  // FirstExisting takes the first path that exists: beside the program, then
  // ../win32/examples/engine, then ../examples/engine. An empty result gets the note printed
  // below.
  o.engine = args.Has("--engine") ? args.Get("--engine")
                                  : FirstExisting({tools + kSep + "SampleEngine.exe",
                                                   tools + kSep + ".." + kSep + "win32" + kSep + "examples" + kSep +
                                                       "engine" + kSep + "SampleEngine.exe",
                                                   tools + kSep + ".." + kSep + "examples" + kSep + "engine" + kSep +
                                                       "SampleEngine.exe"});
  // The stub is searched the same way, under the per-user or per-machine name chosen above.
  o.stub = args.Has("--stub") ? args.Get("--stub")
                              : FirstExisting({tools + kSep + stubName,
                                               tools + kSep + ".." + kSep + "win32" + kSep + "stub" + kSep + stubName,
                                               tools + kSep + ".." + kSep + "stub" + kSep + stubName});
  // Only a path given with --engine is checked here; a path from the search was found to exist by
  // FirstExisting.
  if (args.Has("--engine") && !StatPath(o.engine).exists) return ExitWithError("--engine: no such file " + o.engine);
  const std::vector<std::string> written = TRY_OR_EXIT(InitProject(o));
  for (const std::string& path : written) std::printf("%s\n", path.c_str());
  if (o.engine.empty())
    std::printf("note: no SampleEngine.exe beside brelok-pack or in its build tree: put a setup engine into "
                "%s%sapp (examples/engine builds the sample; --engine FILE)\n",
                o.dir.c_str(), std::string(1, kSep).c_str());
  if (o.stub.empty()) std::printf("note: no %s found: README.md names it without a folder\n", stubName.c_str());
  std::printf("next: %s%sREADME.md (build, release, serve)\n", o.dir.c_str(), std::string(1, kSep).c_str());
  return 0;
}

}  // namespace

// Help and --version are recognised only as the first argument. All other arguments are parsed
// before the command is looked up, so a parse error is reported even for an unknown command.
int main(int argc, char** argv) {
  if (argc < 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h" ||
      std::string(argv[1]) == "help") {
    // No arguments is a usage error: help goes to stderr with exit code 2. Help that was asked for
    // goes to stdout with 0.
    std::fputs(kMainHelp, argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  if (std::string(argv[1]) == "--version") {
    std::fputs(kVersionText, stdout);
    return 0;
  }
  const std::string command = argv[1];
  // Parsing starts at argv[2], so the command word itself is never an argument.
  const Args args = TRY_OR_EXIT(ParseArgs(argc, argv, 2));
  // --help or -h anywhere after the command prints that command's help instead of running it.
  const bool help = args.Has("--help") || args.Has("-h");
  const struct {
    const char* name;
    const char* help;
  } commands[] = {{"build", kBuildHelp},   {"list", kListHelp},       {"verify", kVerifyHelp},
                  {"extract", kExtractHelp}, {"token", kTokenHelp},   {"scramble", kScrambleHelp},
                  {"unscramble", kScrambleHelp}, {"publish", kPublishHelp}, {"keygen", kKeygenHelp},
                  {"release", kReleaseHelp}, {"init", kInitHelp}, {"rollout", kRolloutHelp},
                  {"expand", kExpandHelp}};
  // The table selects the help text and the chain below dispatches, so a new command needs an
  // entry in both.
  for (const auto& c : commands) {
    if (command != c.name) continue;
    if (help) {
      std::fputs(c.help, stdout);
      return 0;
    }
    if (command == "build") return Build(args);
    if (command == "list") return List(args);
    if (command == "verify") return Verify(args);
    if (command == "extract") return Extract(args);
    if (command == "token") return Token(args);
    if (command == "scramble") return ScrambleCommand(args, ScrambleWay::kScramble);
    if (command == "unscramble") return ScrambleCommand(args, ScrambleWay::kUnscramble);
    if (command == "publish") return PublishCommand(args);
    if (command == "keygen") return Keygen(args);
    if (command == "release") return Release(args);
    if (command == "init") return Init(args, argv[0]);
    if (command == "rollout") return RolloutCommand(args);
    if (command == "expand") return ExpandCommand(args);
  }
  // Reached only when the command matches no entry of the table.
  return ExitWithError("unknown command \"" + command + "\" (brelok-pack --help lists them)");
}
