// What Quillmarsh for Windows gives the game's pages: its native functions, its globals and the
// events about its window. Outside the program (in a plain browser) none of them exist, so each
// is optional: check before use, as in `window.qmOpenExternal?.(address)`.

/** The detail of a `qmvisibility` event. */
interface QuillmarshVisibility {
  /** True when the window went to the tray or was minimised; false when it came back. */
  readonly hidden: boolean;
}

interface Window {
  /**
   * Opens an http or https address in the player's default browser (a few at once, then one
   * every 10 seconds). Resolves with null; rejects with a text for an argument that is not a
   * text, or for a wrong number of arguments.
   */
  qmOpenExternal?(address: string): Promise<null>;
  /** Toggles borderless fullscreen, as F11 does. Resolves with null once the window has switched. */
  qmFullscreen?(): Promise<null>;
  /** Toggles the small always-on-top window, as Ctrl+Shift+M does. Resolves with null once it has switched. */
  qmMini?(): Promise<null>;
  /** The same as qmMini, without waiting. */
  qmAppMini?(): void;
  /** The program's version, such as "1.2.0". */
  readonly qmAppVer?: string;
  /** The program's edition, such as "web". */
  readonly qmAppEdition?: string;
}

interface WindowEventMap {
  /**
   * The computer woke from sleep. The page was checked and kept (a page that stopped answering
   * is loaded again instead). A good moment to reconnect and catch up with the server.
   */
  qmresume: Event;
  /**
   * The window went to the tray or was minimised (`detail.hidden` true), or came back (false);
   * a page that loads while the window is out of sight hears `true` once it has loaded. The
   * document's own visibility never changes, so the game keeps running; it may draw less while
   * hidden.
   */
  qmvisibility: CustomEvent<QuillmarshVisibility>;
}
