// The hub's name and topic in the page's header, and the name in the
// window's title. Made once by the page; a new join keeps them until the hub
// names itself again.
//
// A topic may be as long as a hub line (100 KB and more): the header shows
// one line of it, cut with an ellipsis, in room it has from the first paint,
// and the whole text in a box over the page while the pointer is on the
// line or the line has the keyboard focus (a tap gives it the focus too).
// A line that grows with its topic (the alternative) would move the whole
// chat down when the topic comes, and a long one push the input away.
import { cut } from './attention.js';
import { appendRichText } from './richText.js';
import { visibleText } from './userDetails.js';

const BASE_TITLE = 'Tolvane chat';
// The header and the title show a line's worth of the hub's name; the
// notice keeps it whole.
const MAX_HUB_NAME = 200;
// The line shows the first characters of the topic; the box shows it whole,
// up to what the page keeps of one.
const MAX_TOPIC_LINE = 300;
export const MAX_TOPIC = 200000;
// A reload shows this much of the topic again.
const MAX_SAVED_TOPIC = 20000;

export class HubHeader {
  // elements: name (the hub's name), topic (the topic's line); attention
  // sets the window's title.
  constructor({ name, topic }, attention) {
    Object.assign(this, { nameElement: name, topicElement: topic, attention });
    this.name = '';
    this.topic = '';
    topic.addEventListener('keydown', (event) => {
      if (event.key === 'Escape') topic.blur();
    });
  }

  setName(hubName) {
    this.name = cut(hubName, MAX_HUB_NAME);
    const name = this.nameElement.ownerDocument.createElement('bdi');
    name.textContent = this.name;
    this.nameElement.replaceChildren('on ', name);
    this.attention.setBaseTitle(`${this.name} - ${BASE_TITLE}`);
  }

  // The hub's topic as text ('' when the hub cleared it), isolated for
  // direction, its control characters shown as pictures, its links
  // clickable in the box.
  setTopic(text) {
    const topic = cut(String(text), MAX_TOPIC);
    if (topic === this.topic) return;
    this.topic = topic;
    const element = this.topicElement;
    if (topic.trim() === '') {
      element.replaceChildren();
      element.removeAttribute('tabindex');
      element.removeAttribute('title');
      return;
    }
    const doc = element.ownerDocument;
    const label = doc.createElement('span');
    label.className = 'visually-hidden';
    label.textContent = 'Topic: ';
    const line = doc.createElement('bdi');
    line.className = 'topic-line';
    line.textContent = visibleText(topic.replace(/\s+/g, ' ').trim(), MAX_TOPIC_LINE);
    const whole = doc.createElement('span');
    whole.className = 'topic-whole';
    whole.dir = 'auto';
    appendRichText(whole, visibleText(topic, Infinity, { keepBreaks: true }));
    element.replaceChildren(label, line, whole);
    element.tabIndex = 0;
  }

  // What a reload shows again.
  snapshot() {
    return { hubName: this.name, topic: cut(this.topic, MAX_SAVED_TOPIC) };
  }

  restore({ hubName, topic }) {
    if (typeof hubName === 'string' && hubName !== '') this.setName(hubName);
    if (typeof topic === 'string') this.setTopic(topic);
  }
}
