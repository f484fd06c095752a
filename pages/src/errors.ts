// Rejections of commands as the views show them.

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null;
}

/** A rejection value as text: a string as itself, anything else as its JSON text. */
export function errorText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value instanceof Error) return value.message;
  try {
    const json = JSON.stringify(value);
    if (json !== undefined) return json;
  } catch {
    // A value that JSON cannot write still gets a text below.
  }
  return String(value);
}

export interface CodedError {
  code: string;
  message: string;
}

/**
 * A rejection of `rewrite` as a code and a message: a RewriteError keeps its
 * own; a plain string (an argument error of the bridge) keeps its text under
 * the code "unknown".
 */
export function codedError(value: unknown): CodedError {
  const code = isRecord(value) && value.code !== undefined && value.code !== null ? String(value.code) : 'unknown';
  const message =
    isRecord(value) && value.message !== undefined && value.message !== null
      ? String(value.message)
      : errorText(value);
  return { code, message };
}
