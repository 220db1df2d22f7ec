// Reads the pairs and outcomes that url_pattern_driver prints (one JSON line each), works each
// pair out again with the URL pattern implementation installed beside this file, and compares
// the two: an error at creation, the pattern's component strings, test(), and exec() with every
// group (undefined, written null, is not ""). Where that implementation is the one that departs
// from the standard, the difference is listed below with the reason; any other difference fails.
//
// Usage: url_pattern_driver --pairs N | node compare.mjs
import { createInterface } from "node:readline";
import { URLPattern } from "urlpattern-polyfill/urlpattern";

const components = ["protocol", "username", "password", "hostname", "port", "pathname", "search", "hash"];
const specialSchemes = ["ftp", "file", "http", "https", "ws", "wss"];

function theirs(pair) {
  let pattern;
  try {
    const options = { ignoreCase: pair.ignoreCase };
    pattern = pair.patternBase !== null ? new URLPattern(pair.pattern, pair.patternBase, options)
                                        : new URLPattern(pair.pattern, options);
  } catch (e) {
    return { error: true, message: e.message };
  }
  const out = { pattern: {}, hasRegExpGroups: pattern.hasRegExpGroups };
  for (const c of components) out.pattern[c] = pattern[c];
  const args = typeof pair.input === "string" && pair.inputBase !== null ? [pair.input, pair.inputBase] : [pair.input];
  out.test = pattern.test(...args);
  const result = pattern.exec(...args);
  if (!result) {
    out.exec = null;
  } else {
    out.exec = {};
    for (const c of components) {
      const groups = {};
      for (const [name, value] of Object.entries(result[c].groups)) groups[name] = value === undefined ? null : value;
      out.exec[c] = { input: result[c].input, groups };
    }
  }
  return out;
}

function same(a, b) {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  const ka = Object.keys(a), kb = Object.keys(b);
  return ka.length === kb.length && ka.every((k) => Object.hasOwn(b, k) && same(a[k], b[k]));
}

// ---------------------------------------------------------------------------------------------
// What the predicates look at

const patternTexts = (pair) =>
  typeof pair.pattern === "string" ? [pair.pattern]
                                   : Object.entries(pair.pattern).filter(([k]) => k !== "baseURL").map(([, v]) => v);

// The regular expression groups of a pattern text, as the standard's tokenizer delimits them.
function regexpGroups(text) {
  const out = [];
  for (let i = 0; i < text.length; ++i) {
    if (text[i] === "\\") { ++i; continue; }
    if (text[i] !== "(") continue;
    let depth = 1, j = i + 1, source = "";
    for (; j < text.length; ++j) {
      if (text[j] === "\\") { source += text[j] + (text[j + 1] ?? ""); ++j; continue; }
      if (text[j] === ")" && --depth === 0) break;
      if (text[j] === "(") ++depth;
      source += text[j];
    }
    out.push(source);
    i = j;
  }
  return out;
}

function compiles(source, flags) {
  try {
    new RegExp(source, flags);
    return true;
  } catch {
    return false;
  }
}

// Class syntax that the "u" and "v" flags read differently: set operations, nested classes,
// string alternatives, and characters such as "/" and "(" that "v" wants escaped in a class.
const readsDifferentlyWithoutV = (source) =>
  compiles(source, "u") !== compiles(source, "v") || /--|&&|\\q\{|\[[^\]]*\[/.test(source);

// The runs of fixed text in a pattern text, as the standard's pattern parser hands them to the
// encoding callback: escapes read; split by names, regular expressions and wildcards; a {} group
// that holds one of those, or has a modifier, stands apart (its prefix and suffix each a run),
// while a plain {} group's text joins the text around it.
function fixedRuns(text) {
  const runs = [""];
  const isName = (i) => text[i] === ":" && /[$_\p{ID_Start}]/u.test(text[i + 1] ?? "");
  const skipRegexp = (i) => {  // from "(" to its ")"
    for (let depth = 1; depth > 0 && i + 1 < text.length;) {
      const d = text[++i];
      if (d === "\\") ++i;
      else if (d === "(") ++depth;
      else if (d === ")") --depth;
    }
    return i;
  };
  for (let i = 0; i < text.length; ++i) {
    const c = text[i];
    if (c === "\\") {
      runs[runs.length - 1] += text[++i] ?? "";
    } else if (c === "(") {
      i = skipRegexp(i);
      runs.push("");
    } else if (isName(i)) {
      while (i + 1 < text.length && /[$\u200C\u200D\p{ID_Continue}]/u.test(text[i + 1])) ++i;
      runs.push("");
    } else if (c === "{") {
      let close = i + 1, plain = true;
      for (; close < text.length && text[close] !== "}"; ++close) {
        if (text[close] === "\\") ++close;
        else if (text[close] === "(") { close = skipRegexp(close); plain = false; }
        else if (text[close] === "*" || isName(close)) plain = false;
      }
      const modifier = close + 1 < text.length && "?*+".includes(text[close + 1]);
      if (plain && !modifier) {
        runs[runs.length - 1] += fixedRuns(text.slice(i + 1, close)).join("");
      } else {
        runs.push(...fixedRuns(text.slice(i + 1, close)), "");
      }
      i = close;
    } else if ("*?+}".includes(c)) {
      runs.push("");
    } else {
      runs[runs.length - 1] += c;
    }
  }
  return runs.filter((r) => r !== "");
}
const fixedText = (text) => fixedRuns(text).join("");
const someRun = (text, test) => fixedRuns(text).some(test);

const message = (outcome, re) => (outcome.error ? re.exec(outcome.message ?? "")?.[1] ?? null : null);
const inputInit = (pair) => (typeof pair.input === "string" ? null : pair.input);
const stripTabs = (s) => s.replace(/[\t\n\r]/g, "");

function nodeUrl(pair) {
  if (typeof pair.input !== "string") return null;
  try {
    return pair.inputBase !== null ? new URL(pair.input, pair.inputBase) : new URL(pair.input);
  } catch {
    return null;
  }
}

// Whether a protocol pattern string matches a special scheme, asked of the other implementation:
// the pattern strings are the standard's normal form, which it reads as written.
function protocolIsSpecial(protocolPattern) {
  try {
    const p = new URLPattern({ protocol: protocolPattern });
    return specialSchemes.some((s) => p.test({ protocol: s }));
  } catch {
    return true;
  }
}

// What the other implementation's hostname encoding makes of a host: it assigns it to the
// hostname of https://example.com, and a value that setter refuses leaves "example.com".
function hostnameSetter(host) {
  const u = new URL("https://example.com");
  u.hostname = host;
  return u.hostname;
}

// ---------------------------------------------------------------------------------------------
// Known differences: where the other implementation departs from the URL Pattern Standard (or
// its URL parser, Node's, from the URL Standard). Each needs its evidence in the pair, and
// explains only the aspects it names: "error" (one side refuses the pattern), "pattern.<component>",
// "match" (test() and whether exec() matches), "exec.<component>" (what a match reports), or "*".

const known = [
  {
    name: "regexp flags",
    differs: ["*"],
    reason: "it compiles components with the \"u\" flag; the standard says \"v\" (\"vi\" with ignoreCase), which reads " +
            "class set operations, nested classes and unescaped class syntax characters differently",
    applies: (pair) => patternTexts(pair).some((t) => regexpGroups(t).some(readsDifferentlyWithoutV)),
  },
  {
    name: "port with leading zeros",
    differs: ["pattern.port", "match", "exec.port"],
    reason: "it keeps a port's digits as written; the standard reads them with the URL parser's port state, as a " +
            "number (\"0443\" is 443)",
    applies: (pair, ours, other) =>
      [typeof pair.pattern === "string" ? other.pattern?.port : pair.pattern.port, inputInit(pair)?.port]
        .some((p) => typeof p === "string" && someRun(p, (run) => /^0[0-9]/.test(run))),
  },
  {
    name: "port with text after its digits",
    differs: ["error", "match", "exec.port"],
    reason: "it refuses a port that is not all digits; the standard's port state, given a state override, stops at " +
            "the first code point after the digits and keeps the number (\"4|43\" is 4, \"80 \" is 80), and the URL " +
            "parser drops tabs and newlines first",
    applies: (pair, ours, other) => {
      const refused = message(other, /invalid port pattern '(.*)'\./s);
      if (refused !== null && !ours.error && /[0-9][^0-9]/.test(fixedText(stripTabs(refused)))) return true;
      if (refused !== null && !ours.error && /[\t\n\r]/.test(refused)) return true;
      const port = inputInit(pair)?.port;
      return typeof port === "string" && /^[0-9]+[^0-9]/.test(stripTabs(port)) && !other.test;
    },
  },
  {
    name: "protocol not starting with a letter",
    differs: ["error", "match"],
    reason: "it accepts any of [-+.A-Za-z0-9] in a protocol; the standard parses it as a URL's scheme, which starts " +
            "with an ASCII letter",
    applies: (pair, ours, other) => {
      const refused = message(ours, /^invalid protocol pattern: invalid protocol: (.*)$/s);
      if (refused !== null && !other.error && /^[-+.0-9]/.test(refused)) return true;
      const protocol = inputInit(pair)?.protocol;
      return typeof protocol === "string" && /^[-+.0-9][-+.A-Za-z0-9]*:?$/.test(protocol) && !ours.test;
    },
  },
  {
    name: "protocol with text after a colon",
    differs: ["error", "match"],
    reason: "it refuses \":\" in a protocol; the standard parses the text followed by \"://dummy.invalid/\" as a URL, " +
            "whose scheme ends at the first \":\" (\"https\\\\:ftp\" is https)",
    applies: (pair, ours, other) => {
      const refused = message(other, /invalid protocol pattern '(.*)'\./s);
      if (refused !== null && !ours.error && fixedText(refused).includes(":")) return true;
      const protocol = inputInit(pair)?.protocol;
      return typeof protocol === "string" && protocol.replace(/:$/, "").includes(":") && !other.test;
    },
  },
  {
    name: "protocol with spaces or tabs",
    differs: ["error", "match"],
    reason: "it refuses them; the standard parses the protocol with the URL parser, which drops leading and trailing " +
            "C0 controls and spaces and every tab and newline",
    applies: (pair, ours, other) => {
      const refused = message(other, /nvalid protocol(?: pattern)? '(.*)'/s);
      if (refused !== null && !ours.error && someRun(refused, (run) => /[\t\n\r]|^[\0- ]|[\0- ]$/.test(run))) return true;
      const protocol = inputInit(pair)?.protocol;
      return typeof protocol === "string" && /[\t\n\r]|^[\0- ]|[\0- ]$/.test(protocol) && !other.test;
    },
  },
  {
    name: "hostname the URL parser refuses",
    differs: ["error", "match"],
    reason: "its hostname encoding assigns the text to a URL's hostname setter, which ignores a host it cannot parse " +
            "and leaves example.com; the standard's hostname state fails, so the pattern is an error",
    applies: (pair, ours, other) => {
      const refused = message(ours, /^invalid hostname pattern: invalid hostname: (.*)$/s);
      if (refused !== null && !other.error && hostnameSetter(refused) === "example.com") return true;
      const host = inputInit(pair)?.hostname;
      return typeof host === "string" && host !== "" && !/^example\.com$/i.test(host) && !ours.test &&
             hostnameSetter(host) === "example.com";
    },
  },
  {
    name: "hostname text ending a host",
    differs: ["error", "match"],
    reason: "it refuses \"/\", \"?\", \"#\", \"\\\" and tabs in a hostname, a pattern's or an input's; the standard's " +
            "hostname state, given a state override, ends the host at the first of the first four, and the URL parser " +
            "drops tabs and newlines",
    applies: (pair, ours, other) => {
      const refused = message(other, /invalid hostname pattern '(.*)'\./s);
      if (refused !== null && !ours.error && /[/?#\\\t\n\r]/.test(refused)) return true;
      return /[/?#\\\t\n\r]/.test(inputInit(pair)?.hostname ?? "") && !other.test;
    },
  },
  {
    name: "hostname with a percent-encoded byte",
    differs: ["error", "match"],
    reason: "it refuses \"%\" in a hostname (a base URL's opaque host brings them, as in sh%C3%B6p); the standard's " +
            "host parser percent-decodes the text first",
    applies: (pair, ours, other) => {
      const refused = message(other, /invalid hostname pattern '(.*)'\./s);
      if (refused !== null && !ours.error && /%[0-9A-Fa-f]{2}/.test(refused)) return true;
      return /%[0-9A-Fa-f]{2}/.test(inputInit(pair)?.hostname ?? "") && !other.test;
    },
  },
  {
    name: "wss's default port",
    differs: ["pattern.port", "match", "exec.port"],
    reason: "its table of default ports spells wss \"wws\", so 443 stays wss's port there; the standard's special " +
            "schemes give wss 443",
    applies: (pair, ours, other) => {
      const init = typeof pair.pattern === "string" ? null : pair.pattern;
      const schemeOf = (url) => {
        try {
          return typeof url === "string" ? new URL(url).protocol : null;
        } catch {
          return null;
        }
      };
      const protocols = [init?.protocol, inputInit(pair)?.protocol, other.pattern?.protocol, nodeUrl(pair)?.protocol,
                         schemeOf(init?.baseURL), schemeOf(pair.patternBase), schemeOf(inputInit(pair)?.baseURL)];
      const ports = [init?.port, inputInit(pair)?.port, other.pattern?.port, other.exec?.port.input];
      return protocols.some((p) => typeof p === "string" && /^wss:?$/i.test(p)) &&
             ports.some((p) => typeof p === "string" && p.includes("443"));
    },
  },
  {
    name: "hostname of an input that starts with \"[\"",
    differs: ["match"],
    reason: "it checks an input's bracketed hostname only for hex digits, colons and brackets, as it does a pattern's; " +
            "the standard runs an input's hostname through the host parser, which refuses an IPv6 address it cannot " +
            "parse (Node's URL parser refuses it too)",
    applies: (pair) => {
      const host = inputInit(pair)?.hostname;
      if (typeof host !== "string" || !host.startsWith("[")) return false;
      try {
        new URL(`https://${host}/`);
        return false;
      } catch {
        return true;
      }
    },
  },
  {
    name: "Node's URL parser: ASCII host with an invalid Punycode label",
    differs: ["pattern.hostname", "match", "exec.hostname"],
    reason: "Node's URL parser refuses a host such as xn--mnchen-3yaexample.com or xn--mnchen-3ya*, whose Punycode " +
            "label fails UTS 46 (so its hostname setter leaves example.com); the URL Standard's domain parser " +
            "lowercases an ASCII domain whatever ToASCII makes of it",
    applies: (pair, ours) => {
      const hosts = [inputInit(pair)?.hostname, ours.exec?.hostname.input,
                     /^[a-z][a-z0-9+.-]*:\/\/(?:[^@/?#]*@)?([^:/?#]*)/i.exec(typeof pair.input === "string" ? pair.input : "")?.[1]];
      if (!ours.error) hosts.push(...fixedRuns(ours.pattern.hostname));
      return hosts.some((h) => typeof h === "string" && /(^|\.)xn--/i.test(h) && /^[\0-\x7f]*$/.test(h) &&
                               hostnameSetter(h) === "example.com");
    },
  },
  {
    name: "pathname against a base URL with an opaque path",
    differs: ["pattern.pathname", "match", "exec.pathname"],
    reason: "it joins a relative pathname to any base URL's path; the standard joins it only when the base URL does " +
            "not have an opaque path (data:text/plain,x has one)",
    applies: (pair) => {
      const init = typeof pair.pattern === "string" ? pair.pattern : null;
      const base = init === null ? pair.pattern.baseURL : pair.patternBase;
      if (typeof base !== "string") return false;
      try {
        const url = new URL(base);
        return !specialSchemes.includes(url.protocol.slice(0, -1)) && !url.pathname.startsWith("/");
      } catch {
        return false;
      }
    },
  },
  {
    name: "path read as a URL",
    differs: ["error", "pattern.pathname", "match", "exec.pathname"],
    reason: "it canonicalizes a pathname by parsing it as a URL (resolved against https://example.com, or after " +
            "\"data:\"), and parses again the path of a URL it was given, so a leading \"//\" becomes an authority, " +
            "\"?\" or \"#\" starts a query or fragment, and leading and trailing spaces go; the standard runs the path " +
            "start state on the text, with a state override (which percent-encodes \"?\", \"#\" and spaces), or takes " +
            "the URL's path as it is",
    applies: (pair, ours, other) =>
      (ours.pattern?.pathname ?? "").includes("//") || /[?#]|^[\0- ]|[\0- ]$/.test(inputInit(pair)?.pathname ?? "") ||
      [ours.exec?.pathname.input, other.exec?.pathname.input, inputInit(pair)?.pathname, nodeUrl(pair)?.pathname]
        .some((p) => typeof p === "string" && stripTabs(p).replace(/\\/g, "/").startsWith("//")),
  },
  {
    name: "path of a non-special scheme",
    differs: ["error", "pattern.pathname", "match", "exec.pathname"],
    reason: "it canonicalizes such a path as \"data:\" followed by the text (\"scheme:\" followed by it for an input), " +
            "which a leading \"/\" makes a hierarchical path: dot segments go, the path percent-encode set applies, and " +
            "Node's parser strips trailing spaces; the standard runs the opaque path state, which keeps them",
    applies: (pair, ours, other) => {
      if (!ours.error && !other.error && !protocolIsSpecial(ours.pattern.protocol) &&
          ours.pattern.pathname !== other.pattern.pathname) return true;
      // A space it strips can leave a {} group without the prefix that makes the standard's
      // expression repeat a named group, which is an error.
      if (ours.error && !other.error && !protocolIsSpecial(other.pattern.protocol) &&
          patternTexts(pair).some((t) => t.includes(" "))) return true;
      const init = inputInit(pair);
      if (!init || typeof init.pathname !== "string") return false;
      const protocol = (init.protocol ?? "").replace(/:$/, "");
      return protocol !== "" && !specialSchemes.includes(protocol.toLowerCase()) && /^\/|\.| $/.test(init.pathname);
    },
  },
  {
    name: "search or hash starting with its marker",
    differs: ["pattern.search", "pattern.hash", "match", "exec.search", "exec.hash"],
    reason: "its encoding assigns search and hash text to a URL's search and hash setters, which drop one leading " +
            "\"?\" or \"#\", and it reads a URL it was given as an init, which drops them again; the standard's query " +
            "and fragment states keep them, and a URL's query and fragment are taken as they are",
    applies: (pair, ours) => {
      // A literal "?" in a search pattern string is written "\\?"; a "#" in a hash one stands as it is.
      if (!ours.error && (ours.pattern.search.includes("\\?") || ours.pattern.hash.includes("#"))) return true;
      const init = inputInit(pair);
      if (init && ((init.search ?? "").startsWith("??") || (init.hash ?? "").startsWith("##"))) return true;
      const url = nodeUrl(pair);
      return url !== null && (url.search.startsWith("??") || url.hash.startsWith("##"));
    },
  },
  {
    name: "host or query of a URL it was given",
    differs: ["match", "exec.hostname", "exec.search"],
    reason: "it canonicalizes again the components of a URL it was given, with setters of https://example.com, so a " +
            "non-special URL's opaque host is lowercased or, failing that, replaced by example.com, and its query gets " +
            "the special-query percent-encode set (\"'\" becomes %27); the standard takes the URL's components as they are",
    applies: (pair) => {
      const url = nodeUrl(pair);
      if (url === null || specialSchemes.includes(url.protocol.slice(0, -1))) return false;
      return (url.hostname !== "" && !url.hostname.startsWith("[") && hostnameSetter(url.hostname) !== url.hostname) ||
             url.search.includes("'");
    },
  },
  {
    name: "pattern ending in a backslash",
    differs: ["error"],
    reason: "its tokenizer takes a lone backslash at the end as an escape of nothing; the standard's tokenizer makes " +
            "it a tokenizing error, and so the pattern an error (a protocol's trailing \":\" is cut first, so \"x\\\\:\" " +
            "ends in one)",
    applies: (pair, ours, other) =>
      !other.error && message(ours, /(ends with a backslash)/) !== null &&
      patternTexts(pair).some((t) => /(^|[^\\])(\\\\)*\\:?$/.test(t)),
  },
  {
    name: "Node's URL parser: dot segment ending a non-special URL's path",
    differs: ["match", "exec.pathname"],
    reason: "Node's URL parser gives such a URL an empty path (\"s://h/..\" has pathname \"\"); the URL Standard's " +
            "path state appends an empty segment after a final \"..\" or \".\", so the path is \"/\"",
    applies: (pair) => {
      const url = nodeUrl(pair);
      return url !== null && url.pathname === "" && !specialSchemes.includes(url.protocol.slice(0, -1)) &&
             /\/(\.|%2e){1,2}([?#]|$)/i.test(pair.input);
    },
  },
  {
    name: "Node's URL parser: \"^\" in a path",
    differs: ["pattern.pathname", "match", "exec.pathname"],
    reason: "Node's URL parser leaves \"^\" in a path as it is; the URL Standard's path percent-encode set has it, " +
            "so the path start state writes %5E",
    applies: (pair, ours) =>
      [ours.pattern?.pathname, ours.exec?.pathname.input, typeof pair.input === "string" ? pair.input : pair.input.pathname]
        .some((p) => typeof p === "string" && (p.includes("%5E") || p.includes("^"))),
  },
  {
    name: "Node's URL parser: dot segment after a segment starting with \".\"",
    differs: ["pattern.pathname", "match", "exec.pathname"],
    reason: "Node's URL parser keeps a \".\" or \"..\" segment that follows a segment such as \".html\" " +
            "(\"/a/.b/.\" stays as it is); the URL Standard's path state removes every single-dot and double-dot segment",
    applies: (pair, ours) =>
      [ours.pattern?.pathname, ours.exec?.pathname.input, typeof pair.input === "string" ? pair.input : pair.input.pathname,
       typeof pair.pattern === "string" ? pair.pattern : pair.pattern.pathname]
        .some((p) => typeof p === "string" && /\/\.[^/?#]+\/([^?#]*\/)?(\.|%2e){1,2}([/?#]|$)/i.test(p)),
  },
  {
    name: "named group in a repetition (ours, by design)",
    differs: ["error"],
    reason: "a group of the pattern's own expression that an iteration may pass by keeps, in RE2, an earlier " +
            "iteration's value that ECMAScript forgets; where the standard would report that group under a part's " +
            "name, trellis::UrlPattern refuses the pattern rather than report the wrong value",
    applies: (pair, ours, other) =>
      !other.error && message(ours, /(repeats in a way whose value RE2 can't report as ECMAScript does)$/) !== null &&
      patternTexts(pair).some((t) => t.includes("(?<")),
  },
];

// ---------------------------------------------------------------------------------------------

// The aspects in which two outcomes differ, named as the known differences name them.
function aspects(ours, other) {
  if (ours.error || other.error) return ["error"];
  const out = [];
  for (const c of components) if (ours.pattern[c] !== other.pattern[c]) out.push(`pattern.${c}`);
  if (ours.hasRegExpGroups !== other.hasRegExpGroups) out.push("hasRegExpGroups");
  if (ours.test !== other.test || (ours.exec === null) !== (other.exec === null)) out.push("match");
  if (ours.exec && other.exec)
    for (const c of components) if (!same(ours.exec[c], other.exec[c])) out.push(`exec.${c}`);
  return out;
}

if (!compiles("[a--b]", "v")) {
  console.log("url pattern differential: this Node.js has no RegExp \"v\" flag (Node.js 20 or later has it)");
  process.exit(1);
}

const lines = createInterface({ input: process.stdin, crlfDelay: Infinity });
let compared = 0, agreed = 0;
const counts = new Map(known.map((k) => [k.name, 0]));
const unknown = [];
for await (const line of lines) {
  if (!line) continue;
  const pair = JSON.parse(line);
  const ours = pair.ours;
  const other = theirs(pair);
  ++compared;
  const plain = (o) => (o.error ? { error: true } : o);
  if (same(plain(ours), plain(other))) {
    ++agreed;
    continue;
  }
  // A pair may differ for more than one known reason; together they must explain every aspect.
  const reasons = known.filter((k) => k.applies(pair, ours, other));
  const explained = new Set(reasons.flatMap((k) => k.differs));
  if (reasons.length && (explained.has("*") || aspects(ours, other).every((a) => explained.has(a)))) {
    counts.set(reasons[0].name, counts.get(reasons[0].name) + 1);
    continue;
  }
  unknown.push({ pair: { ...pair, ours: undefined }, ours, theirs: other });
}

console.log(`url pattern differential: compared ${compared} pairs, ${agreed} alike, ` +
            `${compared - agreed - unknown.length} known differences, ${unknown.length} new`);
for (const [name, n] of counts) if (n) console.log(`  known: ${name}: ${n}`);
for (const u of unknown.slice(0, 20)) console.log("NEW DIFFERENCE " + JSON.stringify(u));
if (compared === 0) console.log("no pairs were read");
process.exitCode = unknown.length || compared === 0 ? 1 : 0;
