import { describe, expect, it } from "vitest";
import { applyTextTransform, listTextTransforms, TEXT_TRANSFORMS } from "./catalogue";

const JWT_HEADER = Buffer.from('{"alg":"HS256","typ":"JWT"}').toString("base64url");
const JWT_PAYLOAD = Buffer.from('{"sub":"42"}').toString("base64url");
const NOT_JSON = Buffer.from("not json").toString("base64url");

describe("the catalogue", () => {
  it("holds 51 entries, by category 19 format, 16 convert, 7 encode, 3 of the rest", () => {
    const count = (c: string) => TEXT_TRANSFORMS.filter((t) => t.category === c).length;
    expect(TEXT_TRANSFORMS).toHaveLength(51);
    expect(new Set(TEXT_TRANSFORMS.map((t) => t.id)).size).toBe(51);
    expect(["format", "convert", "encode", "extract", "inspect", "hash"].map(count)).toEqual([
      19, 16, 7, 3, 3, 3,
    ]);
    for (const t of TEXT_TRANSFORMS) expect(applyTextTransform("", t.id)).not.toBe(undefined);
  });
});

describe("text shape", () => {
  it.each<[string, string, string, string | null]>([
    ["10 digits", "timestamp-iso", "1700000000", "2023-11-14T22:13:20.000Z"],
    ["13 digits", "timestamp-iso", "1700000000000", "2023-11-14T22:13:20.000Z"],
    ["11 digits", "timestamp-iso", "17000000000", null],
    ["a date", "timestamp-unix", "2023-11-14T22:13:20Z", "1700000000"],
    ["two rows", "csv-markdown", "a,b\n1,2", "| a | b |\n| --- | --- |\n| 1 | 2 |"],
    ["one row", "csv-markdown", "a,b", null],
    ["an open quote", "csv-markdown", 'a,b\n1,"2', null],
    [
      "quoted cells",
      "csv-markdown",
      'a,"b|c"\n"1\n2",3',
      "| a | b\\|c |\n| --- | --- |\n| 1 2 | 3 |",
    ],
    ["nested elements", "xml-format", "<a><b>x</b></a>", "<a>\n  <b>\n    x\n  </b>\n</a>"],
    ["a wrong end tag", "xml-format", "<a><b>x</c></a>", null],
    [
      "a self-closed element",
      "xml-format",
      '<?xml version="1.0"?><a><b/></a>',
      '<?xml version="1.0"?>\n<a>\n  <b/>\n</a>',
    ],
    ["a query", "sql-format", "select a from t where c = 1", "SELECT a \nFROM T \nWHERE C = 1"],
    ["not a query", "sql-format", "pick a from t", null],
    ["indents 4 and 6", "dedent", "    a\n      b", "a\n  b"],
    ["an unindented line", "dedent", "a\n  b", null],
    ["five spaces", "spaces-to-tabs", "     x", "\t\t x"],
    ["a tab", "tabs-to-spaces", "a\tb", "a  b"],
    ["a URL and a comment", "strip-comments", "go('https://x.org') // note", "go('https://x.org')"],
    ["a block comment", "strip-comments", "a /* one\ntwo */ b\nc", "a\n b\nc"],
    ["no comment", "strip-comments", "a = 1", null],
    [
      "markup",
      "plain-text",
      "<p>Hi <b>there</b></p><br/>**bold** &amp; [link](http://x.y)",
      "Hi there\nbold & link",
    ],
    ["an underscore inside a word", "plain-text", "_snake_case_", "snake_case"],
    ["paragraph lines", "markdown", "one\ntwo\n\nthree", "one two\n\nthree"],
    ["a list", "markdown", "- one\n- two", null],
    ["JSON", "json-pretty", '{"a":[1]}', '{\n  "a": [\n    1\n  ]\n}'],
    ["pretty JSON", "json-minify", '{ "a" : 1 }', '{"a":1}'],
    ["not JSON", "json-pretty", "{a:1}", null],
    ["YAML with a tab", "yaml-format", "key:\tvalue  \n- item", "key:  value\n- item"],
    ["YAML with braces", "yaml-format", "key: {a}", null],
    ["lines", "line-dedupe", "b\na\nb", "b\na"],
    ["lines in the locale's order", "line-sort", "b\nA\na\r\nc", "a\nA\nb\nc"],
    ["one line", "line-sort", "b a", null],
    [
      "URLs",
      "extract-urls",
      "see https://a.io/x, (http://b.io) and https://a.io/x,",
      "https://a.io/x,\nhttp://b.io",
    ],
    [
      "emails",
      "extract-emails",
      "mail ann.lee+x@mail.example.org or ann.lee+x@mail.example.org",
      "ann.lee+x@mail.example.org",
    ],
    ["a prompt", "strip-shell-prompt", "$ ls\n❯ pwd\nout", "ls\npwd\nout"],
    ["terminal colours", "strip-ansi", "\u001b[31mred\u001b[0m", "red"],
  ])("%s under %s", (_name, id, input, expected) => {
    expect(applyTextTransform(input, id)).toBe(expected);
  });

  it("does not offer plain-text for a one-line plain text", () => {
    const ids = listTextTransforms("Just a sentence here", { type: "text" }).map((r) => r.id);
    expect(ids).not.toContain("plain-text");
  });
});

describe("encodings and digests", () => {
  it.each<[string, string, string, string | null]>([
    ["abc", "sha256", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"],
    ["abc", "sha1", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"],
    [
      "abc",
      "sha512",
      "abc",
      "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
    ],
    ["an empty text", "sha256", "", null],
    ["a space", "url-encode", "a b&c", "a%20b%26c"],
    ["blank", "url-encode", "  ", null],
    ["percent escapes", "url-decode", "a%20b", "a b"],
    ["a broken escape", "url-decode", "%41%E0%A4%A", null],
    ["UTF-8", "base64-encode", "é", "w6k="],
    ["Base64", "base64-decode", " w6k= ", "é"],
    ["not UTF-8", "base64-decode", "/w==", null],
    ["a bad length", "base64-decode", "w6k", null],
    ["a JSON string", "escape-json-string", 'say "hi"', '"say \\"hi\\""'],
    ["a JSON literal", "unescape-json-string", '"a\\nb"', "a\nb"],
    ["a bare word", "unescape-json-string", "ab", null],
    ["regex marks", "escape-regex", "a.b*", "a\\.b\\*"],
    ["no regex mark", "escape-regex", "ab", null],
    ["a JWT whose payload is no JSON", "jwt-inspect", `${JWT_HEADER}.${NOT_JSON}.sig`, null],
    ["two parts", "jwt-inspect", `${JWT_HEADER}.${JWT_PAYLOAD}`, null],
    ["an unknown id", "rot13", "abc", null],
  ])("%s under %s", (_name, id, input, expected) => {
    expect(applyTextTransform(input, id)).toBe(expected);
  });

  it("decodes a JWT with the warning first and the signature as it came", () => {
    const out = applyTextTransform(`${JWT_HEADER}.${JWT_PAYLOAD}.s1g-_`, "jwt-inspect");
    const parsed = JSON.parse(out ?? "null") as Record<string, unknown>;
    expect(Object.keys(parsed)).toEqual(["warning", "header", "payload", "signature"]);
    expect(parsed["warning"]).toMatch(/^UNVERIFIED: /);
    expect(parsed["payload"]).toEqual({ sub: "42" });
    expect(parsed["signature"]).toBe("s1g-_");
  });

  it("offers a password clip the three digests only, and an empty text nothing", () => {
    expect(listTextTransforms("hunter2 <b>", { type: "password" }).map((r) => r.label)).toEqual([
      "SHA-1",
      "SHA-256",
      "SHA-512",
    ]);
    expect(listTextTransforms("")).toEqual([]);
  });
});
