// The host (desktop window or qel-webhost) injects window.__qel before the
// page starts; this is the only way the page reaches the backend.
export interface Bridge {
  call(method: string, args: unknown[]): Promise<unknown>
  on(event: string, handler: (payload: unknown) => void): () => void
  // Window operations of the desktop shell. A host without a window (the
  // browser host used for tests) leaves this out and the title bar hides the
  // buttons that need it.
  window?: WindowControls
}

export interface WindowControls {
  toggleMaximise(): void
  isMaximised(): Promise<boolean>
  minimise(): void
  // The window is frameless; a press on the title bar hands the move to the
  // window manager, which then follows the pointer.
  startDrag(): void
}

declare global {
  interface Window {
    __qel?: Bridge
  }
}

export function bridge(): Bridge {
  const b = window.__qel
  if (!b) throw new Error('qel bridge is not available')
  return b
}
