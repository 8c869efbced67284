// The Backup tab's dialogs over stand-in services: the recovery key shown or kept hidden, a typed
// key taken or refused, and disconnecting when Google cannot be reached.
import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { BackupTab } from "./BackupTab";
import type { BackupServices } from "./services";

function services(patch: Partial<BackupServices> = {}) {
  const calls: string[] = [];
  const value = {
    backupPictures: () => true,
    isDriveConnected: async () => true,
    updateSetting: async (key: string, v: unknown) => {
      calls.push(`${key}=${String(v)}`);
    },
    copyText: async (text: string) => {
      calls.push(`copy ${text}`);
    },
    ...patch,
  } as BackupServices;
  return { value, calls };
}

const alert = () => screen.findByRole("alert");

describe("BackupTab", () => {
  it.each([
    [async () => null, "Tarno could not confirm it was you, so the recovery key stays hidden."],
    [
      async () => {
        throw new Error("");
      },
      "Tarno could not read this computer's recovery key.",
    ],
  ])("keeps the key hidden", async (recoveryKey, message) => {
    render(<BackupTab services={services({ recoveryKey }).value} />);
    fireEvent.click(screen.getByRole("button", { name: "Show" }));
    expect((await alert()).textContent).toBe(message);
  });

  it("shows the key and copies it", async () => {
    const { value, calls } = services({ recoveryKey: async () => "TARNO-RK1-ABCD" });
    render(<BackupTab services={value} />);
    fireEvent.click(screen.getByRole("button", { name: "Show" }));
    const dialog = await screen.findByRole("dialog", { name: "Recovery key" });
    expect(dialog.querySelector("pre")?.textContent).toBe("TARNO-RK1-ABCD");
    fireEvent.click(screen.getByRole("button", { name: "Copy" }));
    expect(
      await screen.findByText("Recovery key copied. Paste it into your password manager."),
    ).toBeTruthy();
    expect(calls).toEqual(["copy TARNO-RK1-ABCD"]);
  });

  it("keeps the use-a-key dialog open with the refusal, then closes on success", async () => {
    let answer: () => Promise<"already" | "adopted"> = async () => {
      throw new Error("This is not a Tarno recovery key. It starts with TARNO-RK1.");
    };
    render(<BackupTab services={services({ useRecoveryKey: () => answer() }).value} />);
    fireEvent.click(await screen.findByRole("button", { name: "Enter key" }));
    const use = screen.getByRole("button", { name: "Use this key" }) as HTMLButtonElement;
    expect(use.disabled).toBe(true);
    const entry = screen.getByRole("textbox", { name: "Recovery key" });
    fireEvent.change(entry, { target: { value: "  nope " } });
    fireEvent.click(use);
    expect((await alert()).textContent).toBe(
      "This is not a Tarno recovery key. It starts with TARNO-RK1.",
    );
    fireEvent.change(entry, { target: { value: "TARNO-RK1-…" } });
    expect(screen.queryByRole("alert")).toBeNull();
    answer = async () => "already";
    fireEvent.click(use);
    expect(await screen.findByText("This computer already uses that recovery key.")).toBeTruthy();
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("shows the drive as disconnected even when revoking fails", async () => {
    const { value, calls } = services({
      disconnectDrive: async () => {
        throw new Error("Google Drive disconnect failed: 503");
      },
    });
    render(<BackupTab services={value} />);
    fireEvent.click(await screen.findByRole("button", { name: "Disconnect" }));
    const confirm = screen.getByRole("dialog", { name: "Disconnect Google Drive?" });
    fireEvent.click(confirm.querySelector("[data-variant=danger]")!);
    expect((await alert()).textContent).toMatch(/^Disconnected on this computer, but Google/);
    await waitFor(() => expect(screen.queryByRole("button", { name: "Disconnect" })).toBeNull());
    expect(screen.getByRole("button", { name: "Sign in and back up" })).toBeTruthy();
    expect(calls).toEqual([]);
  });
});
