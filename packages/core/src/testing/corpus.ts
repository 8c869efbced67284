// A deterministic mix of realistic clipboard texts and picture hashes for benchmarks.

import { seededRandom } from "./fakes";

const WORDS =
  "the a meeting report quarterly budget review notes please send update team project deadline customer invoice shipping order address call tomorrow lunch agenda draft final version feedback design release issue fixed thanks regards".split(
    " ",
  );

function prose(random: () => number, chars: number): string {
  const out: string[] = [];
  let length = 0;
  while (length < chars) {
    const sentence: string[] = [];
    const n = 6 + Math.floor(random() * 14);
    for (let i = 0; i < n; i += 1)
      sentence.push(WORDS[Math.floor(random() * WORDS.length)] as string);
    const s = sentence.join(" ");
    const text = s[0]?.toUpperCase() + s.slice(1) + (random() < 0.2 ? ".\n\n" : ". ");
    out.push(text);
    length += text.length;
  }
  return out.join("").slice(0, chars);
}

const JS = `import { useState } from "react";

export function Counter({ start }) {
  const [count, setCount] = useState(start);
  // Clamp the counter at zero.
  const dec = () => setCount((c) => Math.max(0, c - 1));
  return <button onClick={dec}>{count}</button>;
}
`;

const PY = `def fetch(url, retries=3):
    for attempt in range(retries):
        try:
            return session.get(url, timeout=10)
        except TimeoutError:
            log.warning("retry %s", attempt)
    raise RuntimeError("gave up")
`;

function repeatTo(unit: string, chars: number): string {
  return unit.repeat(Math.ceil(chars / unit.length)).slice(0, chars);
}

function stackTrace(random: () => number, chars: number): string {
  const lines = ["TypeError: Cannot read properties of undefined (reading 'id')"];
  let n = 0;
  while (lines.join("\n").length < chars) {
    n += 1;
    lines.push(
      `    at handler${n} (/srv/app/src/module${Math.floor(random() * 90)}.js:${n}:${n % 40})`,
    );
  }
  return lines.join("\n").slice(0, chars);
}

function minifiedJson(random: () => number, chars: number): string {
  const items: string[] = [];
  let length = 2;
  while (length < chars - 80) {
    const item = `{"id":${items.length},"name":"${WORDS[Math.floor(random() * WORDS.length)]}","score":${(random() * 100).toFixed(2)},"tags":["a","b"]}`;
    items.push(item);
    length += item.length + 1;
  }
  return `[${items.join(",")}]`;
}

function html(random: () => number, chars: number): string {
  const parts = ['<!-- copied --><div class="post">'];
  while (parts.join("").length < chars - 20)
    parts.push(`<p>${prose(random, 120)}</p><span class="x">${prose(random, 30)}</span>`);
  return parts.join("") + "</div>";
}

export interface CorpusClip {
  readonly content: string;
}

/** `count` texts: mostly short everyday clips, with a tail (about 1 in 9) of long ones up to 64 KiB. */
export function mixedClips(count: number, seed = 1, longOnly = false): CorpusClip[] {
  const random = seededRandom(seed);
  const pick = <T>(list: readonly T[]): T => list[Math.floor(random() * list.length)] as T;
  const long = () => 1024 + Math.floor(random() * (65_536 - 1024));
  const makers: [number, () => string][] = [
    [28, () => prose(random, 20 + Math.floor(random() * 300))],
    [
      8,
      () =>
        `https://www.example${Math.floor(random() * 99)}.com/articles/${Math.floor(random() * 1e6)}?ref=home`,
    ],
    [
      2,
      () =>
        `https://app.example.com/auth/verify?token=${Math.floor(random() * 1e12).toString(36)}xyz`,
    ],
    [3, () => `${pick(WORDS)}.${pick(WORDS)}@example.org`],
    [3, () => `+1 (555) ${100 + Math.floor(random() * 900)}-${1000 + Math.floor(random() * 9000)}`],
    [2, () => String(Math.floor(1e11 + random() * 8e11))],
    [3, () => `${1 + Math.floor(random() * 999)} Main Street, Springfield, IL 62704`],
    [4, () => pick(["#FFF", "#1e90ff", "rgb(12, 200, 40)", "hsl(210 50% 40% / 0.5)"])],
    [5, () => pick(["git status", "npm run build", "docker compose up -d", "ls -la /var/log"])],
    [5, () => JS],
    [4, () => PY],
    [3, () => JSON.stringify({ id: 1, name: "tarno", nested: { list: [1, 2, 3] } }, null, 2)],
    [
      1,
      () =>
        `AWS_KEY=AKIA${Math.floor(random() * 1e16)
          .toString()
          .padStart(16, "7")}`,
    ],
    [1, () => "password: Tr0ub4dor&3"],
    [1, () => "4111 1111 1111 1111"],
    [1, () => "-----BEGIN RSA PRIVATE KEY-----\nMIIEpAIBAAKCAQEA7\n-----END RSA PRIVATE KEY-----"],
    [4, () => prose(random, long())],
    [2, () => stackTrace(random, long())],
    [1.5, () => minifiedJson(random, long())],
    [1.5, () => html(random, long())],
    [0.5, () => repeatTo("SGVsbG8gd29ybGQgYmFzZTY0IGRhdGE", long())],
    [0.5, () => repeatTo(JS, long())],
  ];
  if (longOnly) makers.splice(0, makers.length - 6);
  const total = makers.reduce((n, [w]) => n + w, 0);
  const clips: CorpusClip[] = [];
  for (let i = 0; i < count; i += 1) {
    let r = random() * total;
    let maker = makers[0]?.[1] as () => string;
    for (const [weight, make] of makers) {
      if (r < weight) {
        maker = make;
        break;
      }
      r -= weight;
    }
    clips.push({ content: maker() });
  }
  return clips;
}

/** `count` picture hashes, some random and some in clusters of near-identical screenshots. */
export function pictureHashes(
  count: number,
  clustered: boolean,
  seed = 1,
): { id: string; meta: { perceptualHash: string } }[] {
  const random = seededRandom(seed);
  const word = () => (Math.floor(random() * 2 ** 32) >>> 0).toString(16).padStart(8, "0");
  const centres = Array.from({ length: 200 }, () => word() + word());
  return Array.from({ length: count }, (_, i) => {
    let hash = word() + word();
    if (clustered && random() < 0.6) {
      const digits = (centres[Math.floor(random() * centres.length)] as string).split("");
      const flips = Math.floor(random() * 3);
      for (let f = 0; f < flips; f += 1) {
        const at = Math.floor(random() * 16);
        digits[at] = (
          parseInt(digits[at] as string, 16) ^
          (1 << Math.floor(random() * 4))
        ).toString(16);
      }
      hash = digits.join("");
    }
    return { id: `clip-${i.toString().padStart(6, "0")}`, meta: { perceptualHash: hash } };
  });
}

/** 8 MiB of one repeated unit: the texts that once sent the classifier's patterns into a spin. */
export function extremeText(unit: string, bytes = 8_388_608): string {
  return unit.repeat(Math.ceil(bytes / unit.length)).slice(0, bytes);
}
