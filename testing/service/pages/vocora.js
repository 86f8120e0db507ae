// The demo pages' side of the page-command bridge: a command goes out through the client's
// "ClientInterfaceForWeb", its answer comes back through "InterfaceForClient" into the named function.
var vocoraAnswers = [];
function vocoraCommand(name, data, callback) {
  var command = {cmd: {value: "1074", version: "1", subcmd: {value: name, callback: callback || "", data: data || {}}}};
  if (window.external && window.external.ClientInterfaceForWeb)
    window.external.ClientInterfaceForWeb(JSON.stringify(command), 0);
}
function InterfaceForClient(name, arg) {
  vocoraAnswers.push([name, arg]);
  if (typeof window[name] === "function")
    window[name](arg ? JSON.parse(arg) : null);
}
// Presses the element of that id as a click would (for the client's page calls and the journey's harness).
function vocoraClick(arg) {
  var element = arg && document.getElementById(arg.id);
  if (element) element.click();
}
// The client tells the page which tab is current.
var vocoraTab = -1;
function TabLocate(answer) { vocoraTab = answer && answer.data ? answer.data.TabID : -1; }
// Fills the list `into` with a row per entry of a list answer: its cover, song and singer, and a button per
// action ({label, icon, primary, run(entry)}); a press on the row itself runs `play`.
function vocoraList(answer, into, play, actions) {
  var list = document.getElementById(into);
  list.innerHTML = "";
  if (!answer || !answer.data || !answer.data.OrderList.length) {
    var empty = document.createElement("li");
    empty.className = "empty";
    empty.textContent = "Nothing here yet";
    list.appendChild(empty);
    return;
  }
  answer.data.OrderList.forEach(function (entry) {
    var item = document.createElement("li");
    item.id = "item-" + (entry.lid || entry.mid);
    item.onclick = function () { play(entry); };
    var key = String(entry.mid || entry.lid || "");
    var cover = document.createElement("img");
    cover.className = "cover";
    cover.alt = "";
    cover.src = "cover-" + (1 + (key.charCodeAt(key.length - 2) || 0) % 3) + ".svg";
    var text = document.createElement("div");
    text.className = "text";
    var name = document.createElement("div");
    name.className = "name";
    name.textContent = entry.songname;
    var meta = document.createElement("div");
    meta.className = "meta";
    meta.textContent = entry.singername;
    text.appendChild(name);
    text.appendChild(meta);
    item.appendChild(cover);
    item.appendChild(text);
    var buttons = document.createElement("div");
    buttons.className = "actions";
    (actions || []).forEach(function (action) {
      var button = document.createElement("button");
      button.type = "button";
      if (action.primary) button.className = "primary";
      var icon = document.createElement("img");
      icon.src = action.icon;
      icon.alt = "";
      button.appendChild(icon);
      button.appendChild(document.createTextNode(action.label));
      button.onclick = function (event) { event.stopPropagation(); action.run(entry); };
      buttons.appendChild(button);
    });
    item.appendChild(buttons);
    list.appendChild(item);
  });
}
