// The hub's users as this web user's hub connection learns them: added by
// join events, removed by quit events, refreshed by update events. Shown as a
// sorted list of buttons (a click or Enter opens a private conversation) with
// a count. Lives for one join; a new join starts it empty.

const byName = (a, b) => a.localeCompare(b, undefined, { sensitivity: 'base' }) || (a < b ? -1 : a > b ? 1 : 0);

export class UserList {
  // onOpen(nick) is called when a user's entry is chosen.
  constructor(listElement, countElement, onOpen) {
    this.listElement = listElement;
    this.countElement = countElement;
    this.onOpen = onOpen;
    this.nicks = new Set();
    this.ownNick = '';
    this.dirty = true;
  }

  reset(ownNick) {
    this.nicks.clear();
    this.ownNick = ownNick;
    this.dirty = true;
    this.render();
  }

  // True when the nick was not known before.
  join(nick) {
    const fresh = !this.nicks.has(nick);
    this.nicks.add(nick);
    this.dirty ||= fresh;
    return fresh;
  }

  // True when the nick was known.
  quit(nick) {
    const known = this.nicks.delete(nick);
    this.dirty ||= known;
    return known;
  }

  has(nick) {
    return this.nicks.has(nick);
  }

  sorted() {
    return [...this.nicks].sort(byName);
  }

  // Rebuilt once per poll reply rather than per event: a busy hub's login
  // brings its whole user list in one reply.
  render() {
    if (!this.dirty) return;
    this.dirty = false;
    const doc = this.listElement.ownerDocument;
    const items = this.sorted().map((nick) => {
      const li = doc.createElement('li');
      const button = doc.createElement('button');
      button.type = 'button';
      button.className = 'user';
      button.textContent = nick;
      button.dataset.nick = nick;
      if (nick === this.ownNick) {
        button.classList.add('own');
        button.title = 'You';
        button.disabled = true;
      } else {
        button.title = `Private message to ${nick}`;
        button.addEventListener('click', () => this.onOpen(nick));
      }
      li.append(button);
      return li;
    });
    this.listElement.replaceChildren(...items);
    this.countElement.textContent = String(this.nicks.size);
  }
}
