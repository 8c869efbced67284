// Which languages may run, and the run outside and inside the desktop app.
import { afterEach, describe, expect, it } from "vitest";
import { fakeShell, type FakeShell } from "../test/fakeShell";
import { canRunCode, CODE_RUN_DESKTOP_ONLY, runConfirmedCode } from "./codeRunner";

describe("canRunCode", () => {
  it("takes shell, python and javascript in any ASCII case, nothing else", () => {
    for (const language of ["Shell", "PYTHON", "python", "JavaScript"]) {
      expect(canRunCode(language), language).toBe(true);
    }
    for (const language of ["py", "bash", "PowerShell", "typescript", "", null, undefined]) {
      expect(canRunCode(language), String(language)).toBe(false);
    }
  });
});

describe("runConfirmedCode", () => {
  let shell: FakeShell | null = null;
  afterEach(() => shell?.restore());

  it("refuses in a plain browser without calling anything", async () => {
    await expect(runConfirmedCode("print(1)", "Python")).rejects.toThrow(CODE_RUN_DESKTOP_ONLY);
  });

  it("hands the code and the language as given to the core", async () => {
    const reply = { exitCode: 0, stdout: "1\n", stderr: "", timedOut: false };
    shell = fakeShell({ run_code_confirmed: () => reply });
    expect(await runConfirmedCode("print(1)", "Python")).toEqual(reply);
    expect(shell.calls.at(-1)).toMatchObject({
      command: "run_code_confirmed",
      args: { code: "print(1)", language: "Python" },
    });
  });
});
