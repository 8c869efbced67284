// The daily update check the shell starts a few seconds after a page opens. The updater is not
// part of this build yet, so there is nothing to check; outside the desktop app it never does.
export async function checkForDesktopUpdateOnceDaily(): Promise<void> {}
