// A page for the Chromium tests of the composer and the snippet fill-in, which the main window
// will host: each opens from a button, so focus has somewhere to return to. The address picks
// the view: ?show=composer|fill&kind=text|code|snippet|photo.
import "../../styles/app.css";
import { useState } from "react";
import { renderSurface } from "../../shell/renderSurface";
import { Composer, readClipboardImage, type ComposerKind } from "../../views/composer";
import { fillInSnippet } from "../../views/snippets";

const params = new URLSearchParams(location.search);
const show = params.get("show") ?? "composer";
const kind = (params.get("kind") ?? "text") as ComposerKind;

// What the views did, for the tests to read.
const log: unknown[] = [];
(window as unknown as { snippetLog: unknown[] }).snippetLog = log;

function Gallery() {
  const [open, setOpen] = useState(false);
  const openIt = () => {
    if (show === "fill") {
      void fillInSnippet("Hello {{input:Name=there}} from {{Company}}, {{cursor}}!", {}).then(
        (values) => log.push({ values }),
      );
    } else {
      setOpen(true);
    }
  };
  return (
    <main style={{ padding: 24 }}>
      <button type="button" id="opener" onClick={openIt}>
        Open
      </button>
      {open && (
        <Composer
          initialKind={kind}
          folders={["Mail", "Work"]}
          onClose={() => {
            log.push("closed");
            setOpen(false);
          }}
          onSave={async (result) => {
            log.push(
              result.kind === "photo"
                ? { kind: "photo", mime: result.image.mime, dimensions: result.image.dimensions }
                : result,
            );
            setOpen(false);
          }}
          clipboard={{
            readText: () => navigator.clipboard.readText(),
            readImage: readClipboardImage,
          }}
          requestCurrentApp={async () => "gedit"}
        />
      )}
    </main>
  );
}

renderSurface(Gallery, "main");
