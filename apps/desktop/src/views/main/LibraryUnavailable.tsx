// What the main window shows in place of the library when the library could not be opened: why,
// and that what the user copies meanwhile waits in the core until it opens.
import { Button } from "../../components/controls";
import { Icon } from "../../components/Icon";
import "../kit/kit.css";

/** The copies the core keeps while no window has opened the library; older ones make room. */
export const KEPT_COPIES = 16;

export const LIBRARY_UNAVAILABLE_TITLE = "Tarno can’t open your library";
export const LIBRARY_UNAVAILABLE_CAPTURE = `What you copy is kept until the library opens: the last ${KEPT_COPIES} copies, while Tarno runs.`;
export const LIBRARY_UNAVAILABLE_COUNT = "Library not open";

export function LibraryUnavailable({ reason, onRetry }: { reason: string; onRetry(): void }) {
  return (
    // Laid out as the library's own empty states are.
    <div className="kit-empty" data-kind="unavailable" data-tone="danger" role="alert">
      <span className="kit-empty-icon" style={{ width: 64, height: 64 }} aria-hidden="true">
        <Icon name="alert-triangle" size={27} />
      </span>
      <h2 className="kit-empty-title">{LIBRARY_UNAVAILABLE_TITLE}</h2>
      <p className="kit-empty-body library-unavailable-reason">{reason}</p>
      <p className="kit-empty-body">{LIBRARY_UNAVAILABLE_CAPTURE}</p>
      <Button variant="primary" onClick={onRetry}>
        Try again
      </Button>
    </div>
  );
}
