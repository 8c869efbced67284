import { describe, expect, it } from "vitest";
import { seededRandom } from "../testing/fakes";
import { detectCodeLanguage, looksLikeCode, looksLikeCodeLoosely, looksLikeHtml } from "./code";

describe("looksLikeCode", () => {
  it.each([
    ["ab", false, "shorter than 3 characters"],
    ["const x = () => 1;", true, "several single-line signals"],
    ["return value", false, "one single-line signal only"],
    ["see `npm test` and $(date) now", false, "one signal: backticks and $( are the same signal"],
    ["import os; print(os.name)", true, "a keyword and a closing parenthesis"],
    ["# Title\n# Another heading\n\n", false, "only comment-like lines"],
    ["[1, 2,\n 3]", true, "JSON on several lines"],
    ["user@host:~/src$ make\nok", true, "a shell prompt first line"],
    ["PS C:\\Users\\me> Get-ChildItem\nfoo", true, "a PowerShell prompt"],
    ["Hello there\nHow are you\nfoo();", false, "one line in three is below 0.4"],
    ["Hello there\nfoo();", true, "one line in two"],
    ["error[E0308]: mismatched types\n --> src/main.rs:4:5\nnote", true, "compiler output"],
    ["    at Object.run (/app/x.js:1:2)\n    at next (/app/y.js:3:4)", true, "a stack trace"],
    ["Get-Process | Sort-Object CPU\nFormat-Table", true, "PowerShell commands"],
  ])("%j → %s (%s)", (text, expected) => {
    expect(looksLikeCode(text)).toBe(expected);
  });

  it("is looser when one signal is enough", () => {
    expect(looksLikeCodeLoosely("return value")).toBe(true);
    expect(looksLikeCodeLoosely("Hello there\nHow are you\nfoo();")).toBe(true);
    expect(looksLikeCodeLoosely("  git log")).toBe(true);
    expect(looksLikeCodeLoosely("Just a sentence about lunch")).toBe(false);
  });
});

describe("detectCodeLanguage", () => {
  it.each([
    ["#!/usr/bin/env zsh\nls", "Shell"],
    ["# install\n\nsudo apt install x", "Shell"],
    ["import os\nif x:\n  pass", "Python"],
    ["type A = { b: number }", "TypeScript"],
    ["let a = 1", "JavaScript"],
    ["select * from t", "SQL"],
    ['[{"a": 1}]', "JSON"],
    ["fn main() {}", "Rust"],
    ["use std::io;", "Rust"],
    ["func main() {}", "Go"],
    ['System.out.println("hi");', "Java"],
    ['Console.WriteLine("hi");', "C#"],
    ["val x = 3", "Kotlin"],
    ["<?php echo 1;", "PHP"],
    ["puts 'hi'", "Ruby"],
    ["<!DOCTYPE html>", "HTML"],
    ["<br/>", "HTML"],
    ["body { margin: 0 }", "CSS"],
    ["name: tarno\nversion: 1", "YAML"],
    ["- item\n- other", "YAML"],
    ["plain words", undefined],
  ])("%j → %s", (text, language) => {
    expect(detectCodeLanguage(text)).toBe(language);
  });
});

describe("looksLikeHtml", () => {
  // The tag test written as one regular expression with a backreference: the reference meaning.
  const REFERENCE =
    /<!doctype html|<([a-z][\w-]*)\b[^<>]*>[\s\S]*?<\/\1\s*>|<(?:br|hr|img|input|meta|link)\b[^<>]*\/?>/i;

  it.each([
    ["<my-tag>x</my>", true],
    ["<a->x</a->", false],
    ["<DIV>x</div >", true],
    ["</p> then <p>", false],
    ["<p>unclosed", false],
    ["<b-1>x</b-1>", true],
  ])("%j → %s", (text, expected) => {
    expect(looksLikeHtml(text)).toBe(expected);
    expect(REFERENCE.test(text)).toBe(expected);
  });

  it.each([3, 11, 2024, 65535])(
    "agrees with the backreference form on random tag soup (seed %i)",
    (seed) => {
      const random = seededRandom(seed);
      const pieces = [
        "<",
        "</",
        ">",
        "a",
        "b",
        "-",
        "_",
        "1",
        " ",
        "x",
        "div",
        "A",
        "br",
        "/>",
        "=",
        '"',
        "\n",
      ];
      for (let n = 0; n < 2000; n += 1) {
        let text = "";
        const length = Math.floor(random() * 16);
        for (let i = 0; i < length; i += 1) text += pieces[Math.floor(random() * pieces.length)];
        expect(looksLikeHtml(text), JSON.stringify(text)).toBe(REFERENCE.test(text));
      }
    },
  );
});
