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
function vocoraList(answer, into, play) {
  var list = document.getElementById(into);
  list.innerHTML = "";
  if (!answer || !answer.data) return;
  answer.data.OrderList.forEach(function (entry) {
    var item = document.createElement("li");
    item.textContent = entry.songname + " - " + entry.singername;
    item.id = "item-" + (entry.lid || entry.mid);
    item.onclick = function () { play(entry); };
    list.appendChild(item);
  });
}
