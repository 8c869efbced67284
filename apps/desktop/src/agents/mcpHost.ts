// The agent host the main page starts. Agent access is not part of this build yet, so starting
// it does nothing.
export async function startMcpHost(): Promise<void> {}
