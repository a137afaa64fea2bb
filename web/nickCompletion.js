// Tab completion of nicks in the message input: completeNick is pure (it gets
// the input's text, the caret and the nicks, and gives back the new text and
// caret, so that repeated Tabs can cycle through every nick that fits), and
// completeOnTab puts it on an input's Tab key for as long as the page lives.

// The completion of the word before `caret`, or null when no nick begins
// with it. `previous` is what the last call returned (for cycling); a nick
// completed at the start of the line gets ": " after it, as chat clients do.
export function completeNick(text, caret, nicks, previous = null) {
  let seed;
  let start;
  let index = 0;
  if (previous && previous.text === text && previous.caret === caret) {
    ({ seed, start } = previous);
    index = previous.index + 1; // replaces what the last Tab inserted
  } else {
    start = caret;
    while (start > 0 && !/\s/.test(text[start - 1])) start--;
    seed = text.slice(start, caret);
    if (seed === '') return null;
  }
  const lower = seed.toLowerCase();
  const matches = nicks.filter((nick) => nick.toLowerCase().startsWith(lower));
  if (matches.length === 0) return null;
  const nick = matches[index % matches.length];
  const suffix = start === 0 ? ': ' : ' ';
  const inserted = nick + suffix;
  const newText = text.slice(0, start) + inserted + text.slice(caret);
  return { text: newText, caret: start + inserted.length, seed, start, index };
}

// Tab in `input` completes one of `candidates()`; Shift+Tab and Tab without a
// nick to complete move the focus as usual, so that the page stays usable
// from the keyboard alone.
export function completeOnTab(input, candidates) {
  let previous = null;
  input.addEventListener('keydown', (event) => {
    if (event.key !== 'Tab' || event.shiftKey || event.altKey || event.ctrlKey || event.metaKey) {
      if (event.key !== 'Shift') previous = null;
      return;
    }
    const result = completeNick(input.value, input.selectionStart, candidates(), previous);
    if (!result) return;
    event.preventDefault();
    input.value = result.text;
    input.setSelectionRange(result.caret, result.caret);
    previous = result;
  });
  // A line sent starts the cycle afresh.
  input.form?.addEventListener('submit', () => { previous = null; });
}
