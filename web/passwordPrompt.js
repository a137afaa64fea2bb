// The password prompt of a registered nick: the panel with its password
// field, open while the hub waits for the password. What is typed goes
// straight to the owner and the field is emptied; nothing here keeps it.
// Made once by the page and kept for as long as the page is open.
import { passwordProblem } from './api.js';

export class PasswordPrompt {
  // onPassword(password) when the visitor sends a password that can travel
  // in a request, onOtherNick() when they would rather choose another nick.
  constructor(doc, { onPassword, onOtherNick }) {
    const $ = (id) => doc.getElementById(id);
    this.panel = $('password-panel');
    this.field = $('password');
    this.button = $('log-in');
    this.nick = $('password-nick');
    this.message = $('password-message');
    $('password-form').addEventListener('submit', (event) => {
      event.preventDefault();
      if (this.panel.hidden) return;
      const password = this.field.value;
      const problem = passwordProblem(password);
      if (problem !== '') {
        this.say(problem);
        this.field.focus();
        return;
      }
      this.field.value = '';
      onPassword(password);
    });
    $('other-nick').addEventListener('click', () => onOtherNick());
  }

  show(nick, message) {
    this.nick.textContent = nick;
    this.setOpen(true);
    this.say(message);
    this.field.focus();
  }

  hide() {
    this.setOpen(false);
  }

  say(message) {
    this.message.textContent = message;
  }

  setOpen(open) {
    this.panel.hidden = !open;
    this.field.disabled = !open;
    this.button.disabled = !open;
    if (!open) this.field.value = '';
  }
}
