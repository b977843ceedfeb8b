import { invoke } from '../backend/transport';

/**
 * Why a stored video did not play, as far as the program can tell. A video
 * element says little: the window's player reports a refused connection, a
 * refused request and a file it cannot decode all alike (MEDIA_ERR_SRC_NOT_SUPPORTED).
 * The window's endpoint knows what it answered for the address, so the page
 * asks it (the app command `hesto_media_failure`, which also writes the
 * failure with its cause to the log):
 * - `unreachable`: the player's requests did not get through to an answer;
 * - `expired`: the address is no longer valid (the session locked), or was refused;
 * - `missing`: no such item or file;
 * - `broken`: a stream broke off before the player had what it needed;
 * - `played`: every request was answered as asked: the player could not show the file.
 */
export type VideoFailureCause = 'unreachable' | 'expired' | 'missing' | 'broken' | 'played';

/** The text of any photo or video that cannot be shown, and of a video the player could not show. */
export const MEDIA_LOAD_FAILED = 'تعذّر عرض هذا الملف. قد تكون صيغته غير مدعومة أو محتواه تالفاً.';
export const VIDEO_UNREACHABLE = 'تعذّر تحميل هذا الفيديو: لم يتمكّن العارض من الاتصال بالبرنامج. أعد فتحه بعد قليل.';
export const VIDEO_BROKEN = 'انقطع تحميل هذا الفيديو قبل اكتماله. أعد فتحه.';
export const VIDEO_EXPIRED = 'انتهت صلاحية عنوان هذا الفيديو. أغلق العارض وافتحه من جديد.';
export const VIDEO_MISSING = 'ملف هذا الفيديو غير موجود.';

const CAUSE_TEXT: Record<VideoFailureCause, string> = {
  unreachable: VIDEO_UNREACHABLE,
  expired: VIDEO_EXPIRED,
  missing: VIDEO_MISSING,
  broken: VIDEO_BROKEN,
  played: MEDIA_LOAD_FAILED,
};

/** MediaError.MEDIA_ERR_NETWORK: the fetch broke off after it had begun. */
const MEDIA_ERR_NETWORK = 2;

/** How long the page waits for the window's cause before it shows what the element said. */
export const REPORT_WAIT_MS = 3000;

/**
 * The text of a video that did not play: the window's cause when it told
 * one; else a video the window gave no address of its own could not reach
 * it; else what the element's error `code` says (a network failure broke the
 * stream; anything else may be the file).
 */
export function videoFailureText(cause: VideoFailureCause | null, code: number, withoutAddress = false): string {
  if (cause) return CAUSE_TEXT[cause];
  if (withoutAddress) return VIDEO_UNREACHABLE;
  return code === MEDIA_ERR_NETWORK ? VIDEO_BROKEN : MEDIA_LOAD_FAILED;
}

function isCause(value: unknown): value is VideoFailureCause {
  return typeof value === 'string' && Object.hasOwn(CAUSE_TEXT, value);
}

/**
 * Reports the stored video `id` that did not play from `address` ("" when
 * the page had none) with its element's error `code` (0 for none) and
 * `message`; answers the window's cause, or null when it has none, cannot be
 * asked, or does not answer within REPORT_WAIT_MS.
 */
export async function reportVideoFailure(id: string, address: string, code: number, message: string): Promise<VideoFailureCause | null> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<null>((resolve) => {
    timer = setTimeout(() => resolve(null), REPORT_WAIT_MS);
  });
  const asked = invoke('hesto_media_failure', { id, address, code, message }).then(
    (answer) => {
      const cause = typeof answer === 'object' && answer !== null ? (answer as { cause?: unknown }).cause : null;
      return isCause(cause) ? cause : null;
    },
    (failure: unknown) => {
      console.warn('[hesto] the failed video could not be reported', failure);
      return null;
    },
  );
  try {
    return await Promise.race([asked, late]);
  } finally {
    clearTimeout(timer);
  }
}
