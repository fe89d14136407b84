// Words for the numbers the programs send: error codes, sizes, states.

// quorel's "post_error" "value" and "md5_error" "value".
const UPLOAD_ERRORS = {
  0: 'The server did not accept a block (sending failed or the answer was not the expected one).',
  1: 'Receiving the server\'s answer failed.',
  2: 'The local file cannot be opened or read (missing, unreadable, or changed since it was added).',
  3: 'A value sent to quorel was of the wrong kind or out of range.',
  4: 'The file is larger than the size limit.',
  5: 'The file is empty.',
  6: 'A file of the folder could not be opened or hashed.',
  7: 'The folder holds more files and sub-folders than allowed.',
  8: 'The folder is larger in total than allowed.',
  9: 'A file of the folder is larger than the size limit.',
  10: 'The folder holds more than 2,000,000 files.',
  11: 'Server error (status 500, or an answer that is not JSON).',
  12: 'The server cannot be reached.',
  13: 'The transfer stalled or timed out.',
  14: 'The server reported the file as not found.',
  15: 'The server\'s block checksum differs from the data sent.',
  16: 'The folder\'s progress database cannot be read or written.',
};

// brannix's "down_error" "code".
const DOWNLOAD_ERRORS = {
  0: 'A request failed.',
  1: 'Receiving data failed.',
  2: 'The local file cannot be created, written or read.',
  4: 'The file is larger than the size limit.',
  5: 'The item has no URL.',
  6: 'The download\'s progress database is missing.',
  7: 'The download folder does not exist.',
  8: 'The URL could not be checked (no answer, not found, or no size).',
  9: 'A file of the folder is larger than the size limit.',
  11: 'The server cannot be reached.',
  12: 'The server reported the file as not found.',
  13: 'The server answered a block request with an error, or the transfer stalled.',
  14: 'The download\'s progress database cannot be read, or the item is not valid.',
  15: 'The disk does not have enough free space.',
  16: 'The file name is empty or not allowed.',
  17: 'The server sent another length than asked for, or the file changed on the server again while it was fetched anew.',
  18: 'Another file of the folder has the same local path.',
  19: 'The local path was not found.',
  20: 'Access to the local path was denied.',
  21: 'The downloaded file is not the one expected: its MD5 differs (it will be fetched again whole).',
};

function describe(table, code, program) {
  const n = Number(code);
  const text = table[n];
  return text ? `${text} (${program} code ${n})` : `An unknown failure (${program} code ${code}).`;
}

export function uploadError(code) {
  return describe(UPLOAD_ERRORS, code, 'quorel');
}

export function downloadError(code) {
  return describe(DOWNLOAD_ERRORS, code, 'brannix');
}

function count(n, one, many) {
  return `${n} ${n === 1 ? one : many}`;
}

// A folder's "down_complete" in words: the files downloaded of its distinct files, those saved
// under a numbered name because their names met, and the files listed twice that were fetched
// once ("12 of 12 files downloaded (2 renamed: names met), 1 repeat skipped").
export function folderOutcome(ev) {
  const repeats = Number(ev.repeatCount) || 0;
  const renamed = Number(ev.renameCount) || 0;
  const total = Number(ev.fileCount) - repeats;
  let text = `${Number(ev.cmpCount) - repeats} of ${count(total, 'file', 'files')} downloaded`;
  if (renamed > 0) text += ` (${renamed} renamed: names met)`;
  if (repeats > 0) text += `, ${count(repeats, 'repeat', 'repeats')} skipped`;
  return text;
}

// The longer story behind folderOutcome, for its tooltip; empty when there is none.
export function folderOutcomeNote(ev) {
  const notes = [];
  if (Number(ev.renameCount) > 0) {
    notes.push('Some files had the same name, or names that became the same once cleaned for this disk'
      + ' (blanks and ? < > | ~ $ removed, \\ read as a folder separator): the later ones got (1), (2), …'
      + ' before their extension.');
  }
  if (Number(ev.repeatCount) > 0) notes.push('A file listed more than once was downloaded once.');
  return notes.join(' ');
}

const UNITS = ['bytes', 'KB', 'MB', 'GB', 'TB'];

// Binary units with two decimals, as the programs write them ("1.50MB"), with a space.
export function formatSize(bytes) {
  let n = Number(bytes) || 0;
  if (n < 1024) return `${n} ${n === 1 ? 'byte' : 'bytes'}`;
  let unit = 0;
  while (n >= 1024 && unit < UNITS.length - 1) {
    n /= 1024;
    unit += 1;
  }
  return `${n.toFixed(2)} ${UNITS[unit]}`;
}

// "12.34%" -> 12.34; anything else -> null.
export function percentNumber(text) {
  const n = parseFloat(String(text));
  if (!Number.isFinite(n)) return null;
  return Math.min(100, Math.max(0, n));
}

export const STATE_TEXT = {
  waiting: 'Waiting for the program',
  // The program has the item and starts it when one of its running transfers ends.
  queued: 'Waiting',
  scanning: 'Reading the folder',
  hashing: 'Computing the checksum',
  uploading: 'Uploading',
  checking: 'Checking the URLs',
  preparing: 'Preparing',
  downloading: 'Downloading',
  pausing: 'Pausing',
  paused: 'Paused',
  complete: 'Complete',
  error: 'Failed',
};
