// The shared components' behaviour: chords, switch, field, toasts' timers and dialog focus.
import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { Button, ShortcutChord, splitChord, TextField, Toggle } from "./controls";
import { ConfirmDialog, Dialog } from "./Dialog";
import { Icon } from "./Icon";
import { StatusToast, UndoToast } from "./toasts";

afterEach(() => {
  vi.useRealTimers();
});

describe("shortcut chords", () => {
  it.each([
    ["Ctrl+Shift+V", ["Ctrl", "Shift", "V"]],
    ["Ctrl++", ["Ctrl", "+"]],
    ["Alt+Shift++", ["Alt", "Shift", "+"]],
    ["⇧⌘V", ["⇧", "⌘", "V"]],
    ["⌃⌥Space", ["⌃", "⌥", "Space"]],
    ["Ctrl + Alt + V", ["Ctrl + Alt + V"]],
    ["+", ["+"]],
    ["F5", ["F5"]],
  ])("%s has the keys %j", (accelerator, keys) => {
    expect(splitChord(accelerator)).toEqual(keys);
  });

  it("draws key caps with plus signs between and names the whole chord", () => {
    render(<ShortcutChord accelerator="Ctrl+Alt+V" />);
    const chord = screen.getByLabelText("Ctrl+Alt+V");
    expect(
      [...chord.querySelectorAll(".shortcut-chord-part kbd")].map((k) => k.textContent),
    ).toEqual(["Ctrl", "Alt", "V"]);
    expect(chord.querySelectorAll(".shortcut-plus")).toHaveLength(2);
    expect(chord.querySelector("kbd")!.className).toBe("mono key-cap");
  });
});

describe("controls", () => {
  function Switch() {
    const [on, setOn] = useState(false);
    return <Toggle label="Capture images" checked={on} onChange={setOn} />;
  }

  it("switches the toggle and moves its knob", () => {
    render(<Switch />);
    const toggle = screen.getByRole("switch", { name: "Capture images" });
    expect([toggle.className, toggle.style.width, toggle.style.height]).toEqual([
      "tarno-toggle",
      "40px",
      "24px",
    ]);
    const knob = toggle.firstElementChild as HTMLElement;
    expect([toggle.getAttribute("aria-checked"), knob.style.left, toggle.style.background]).toEqual(
      ["false", "2px", "var(--toggle-off)"],
    );
    fireEvent.click(toggle);
    expect([toggle.getAttribute("aria-checked"), knob.style.left, toggle.style.background]).toEqual(
      ["true", "18px", "var(--brand)"],
    );
  });

  it("links a text field to its label and description", () => {
    render(
      <TextField label="Relay address" description="Leave empty for none." defaultValue="x" />,
    );
    const input = screen.getByLabelText("Relay address");
    expect(input.className).toBe("tarno-field");
    expect(document.getElementById(input.getAttribute("aria-describedby")!)!.textContent).toBe(
      "Leave empty for none.",
    );
  });

  it("gives buttons their variant and dims disabled ones", () => {
    render(
      <>
        <Button>Plain</Button>
        <Button variant="danger" disabled>
          Remove
        </Button>
      </>,
    );
    const [plain, remove] = screen.getAllByRole("button");
    expect([plain!.className, plain!.dataset.variant, plain!.style.opacity]).toEqual([
      "tarno-button tarno-button-secondary",
      "secondary",
      "",
    ]);
    expect([remove!.dataset.variant, remove!.style.opacity]).toEqual(["danger", "0.5"]);
  });

  it("draws icons on a 24-unit grid in the text colour", () => {
    const { container } = render(<Icon name="pin" />);
    const svg = container.querySelector("svg")!;
    expect(
      ["viewBox", "width", "stroke", "stroke-width", "stroke-linecap", "stroke-linejoin"].map((a) =>
        svg.getAttribute(a),
      ),
    ).toEqual(["0 0 24 24", "16", "currentColor", "2", "round", "round"]);
  });
});

describe("toasts", () => {
  it.each([
    [undefined, undefined, 8000],
    ["Kept in the trash for 30 days.", undefined, 12000],
    [undefined, 500, 500],
  ])(
    "dismisses an undo toast with note %j and time-out %j after %i ms",
    (note, timeoutMs, after) => {
      vi.useFakeTimers();
      const onDismiss = vi.fn();
      render(
        <UndoToast
          message="Clip deleted"
          note={note}
          timeoutMs={timeoutMs}
          onDismiss={onDismiss}
        />,
      );
      act(() => {
        vi.advanceTimersByTime(after - 1);
      });
      expect(onDismiss).not.toHaveBeenCalled();
      act(() => {
        vi.advanceTimersByTime(1);
      });
      expect(onDismiss).toHaveBeenCalledTimes(1);
    },
  );

  it("offers Undo when it can, else an OK that dismisses", () => {
    const onUndo = vi.fn();
    const onDismiss = vi.fn();
    const { unmount } = render(
      <UndoToast message="Clip deleted" onUndo={onUndo} onDismiss={onDismiss} />,
    );
    fireEvent.click(screen.getByRole("button", { name: "Undo" }));
    expect([onUndo.mock.calls.length, onDismiss.mock.calls.length]).toEqual([1, 1]);
    unmount();
    render(<UndoToast message="Saved" onDismiss={onDismiss} />);
    const ok = screen.getByRole("button", { name: "Dismiss" });
    expect(ok.textContent).toBe("OK");
  });

  it.each([
    [undefined, 1800],
    [0, null],
    [-1, null],
  ])("dismisses a status toast with time-out %j after %j ms", (timeoutMs, after) => {
    vi.useFakeTimers();
    const onDismiss = vi.fn();
    render(<StatusToast message="Syncing" spinner timeoutMs={timeoutMs} onDismiss={onDismiss} />);
    act(() => {
      vi.advanceTimersByTime(after ?? 60_000);
    });
    expect(onDismiss).toHaveBeenCalledTimes(after === null ? 0 : 1);
  });
});

describe("dialogs", () => {
  function Host(props: { closeOnBackdrop?: boolean; initialFocus?: string; onClose: () => void }) {
    const [open, setOpen] = useState(false);
    return (
      <>
        <button onClick={() => setOpen(true)}>Open</button>
        {open && (
          <Dialog
            title="Rename"
            closeOnBackdrop={props.closeOnBackdrop}
            initialFocus={props.initialFocus}
            onClose={() => {
              props.onClose();
              setOpen(false);
            }}
          >
            <input aria-label="Name" />
            <button>Save</button>
          </Dialog>
        )}
      </>
    );
  }

  function open(props: Partial<Parameters<typeof Host>[0]> = {}) {
    const onClose = vi.fn();
    render(<Host onClose={onClose} {...props} />);
    const opener = screen.getByText("Open");
    opener.focus();
    fireEvent.click(opener);
    return { onClose, opener, dialog: screen.getByRole("dialog", { name: "Rename" }) };
  }

  it("focuses the first field, keeps Tab inside and returns the focus on Escape", () => {
    const { onClose, opener, dialog } = open();
    expect(dialog.style.width).toBe("480px");
    const name = screen.getByLabelText("Name");
    const save = screen.getByText("Save");
    expect(document.activeElement).toBe(name);
    save.focus();
    fireEvent.keyDown(save, { key: "Tab" });
    expect(document.activeElement).toBe(name);
    fireEvent.keyDown(name, { key: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(save);
    fireEvent.keyDown(save, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(document.activeElement).toBe(opener);
  });

  it.each([
    ["last", "Save"],
    ["input", "Name"],
    ["#missing", "Name"],
  ])("can start with the focus on %s", (initialFocus, name) => {
    open({ initialFocus });
    expect(document.activeElement).toBe(
      screen.getByRole(name === "Save" ? "button" : "textbox", { name }),
    );
  });

  it("closes on a backdrop press unless turned off, never on a press inside", () => {
    const first = open();
    fireEvent.pointerDown(first.dialog);
    expect(first.onClose).not.toHaveBeenCalled();
    fireEvent.pointerDown(first.dialog.parentElement!);
    expect(first.onClose).toHaveBeenCalledTimes(1);
    document.body.innerHTML = "";
    const second = open({ closeOnBackdrop: false });
    fireEvent.pointerDown(second.dialog.parentElement!);
    expect(second.onClose).not.toHaveBeenCalled();
  });

  it("asks for confirmation with Cancel and a danger button", () => {
    const onConfirm = vi.fn();
    const onCancel = vi.fn();
    render(
      <ConfirmDialog
        title="Empty the trash?"
        message="This cannot be undone."
        confirmLabel="Empty trash"
        onConfirm={onConfirm}
        onCancel={onCancel}
      />,
    );
    expect(screen.getByRole("dialog").style.width).toBe("420px");
    expect(screen.getByRole("button", { name: "Empty trash" }).dataset.variant).toBe("danger");
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    fireEvent.click(screen.getByRole("button", { name: "Empty trash" }));
    expect([onCancel.mock.calls.length, onConfirm.mock.calls.length]).toEqual([1, 1]);
  });
});
