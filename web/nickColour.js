// The colour of a nick in the logs: a hue from the nick's characters, so
// that a nick keeps its colour across lines, joins and reloads. The style
// sheet turns the hue into a colour of fixed perceived lightness for each
// theme (oklch), which keeps every hue legible on both backgrounds. Pure.

// FNV-1a over the UTF-16 code units, folded to 0..359.
export function nickHue(nick) {
  let hash = 0x811c9dc5;
  for (let i = 0; i < nick.length; i++) {
    hash ^= nick.charCodeAt(i);
    hash = Math.imul(hash, 0x01000193);
  }
  return (hash >>> 0) % 360;
}
