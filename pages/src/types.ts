// Records that cross the page boundary, as the native side writes them.

/** Why the pop-up opens. */
export type PopupReason = 'grabbed' | 'manual' | 'noSelection' | 'needsPermission';

/** The payload of the event `popup:open`. */
export interface PopupOpenPayload {
  text: string;
  reason: PopupReason;
}

/** One message of the `onChunk` channel: the next piece of the rewritten text. */
export type RewriteChunk = string;

/** The arguments of a rewrite request. */
export interface RewriteArgs {
  text: string;
  preset: string;
  note: string | null;
  regenerate: boolean;
}

/** The rejection of the `rewrite` command (an argument error rejects with a plain string instead). */
export interface RewriteError {
  code: string;
  message: string;
}
