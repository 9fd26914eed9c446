// Takes the WebRTC entry points away from every frame below the app's own top document and
// from any plugin-pane document. Runs at document start in every frame, before the frame's own
// scripts, and defines no global name. Every built-in it uses later is captured first, so a
// page that replaces a built-in cannot steer it.
(function () {
  'use strict';

  // ---- captured built-ins ----------------------------------------------------------------
  var O = Object;
  var R = Reflect;
  var apply = R.apply;
  var defineProperty = O.defineProperty;
  var getOwnPropertyNames = O.getOwnPropertyNames;
  var gOPD = O.getOwnPropertyDescriptor;
  var getPrototypeOf = O.getPrototypeOf;
  var createObject = O.create;
  var deleteProperty = R.deleteProperty;
  var hasOwn = O.prototype.hasOwnProperty;
  var reExec = RegExp.prototype.exec;
  var charCodeAt = String.prototype.charCodeAt;
  var toLowerCase = String.prototype.toLowerCase;
  var symIterator = Symbol.iterator;
  var WeakSetC = WeakSet;
  var WeakMapC = WeakMap;
  var wsAdd = WeakSet.prototype.add;
  var wsHas = WeakSet.prototype.has;
  var wmGet = WeakMap.prototype.get;
  var wmSet = WeakMap.prototype.set;

  var ownWindow = window;

  // A descriptor's own field: a page that adds "get" or "value" to the object prototype
  // cannot make a data descriptor read as an accessor, or the other way round.
  function field(d, key) {
    return d && apply(hasOwn, d, [key]) ? d[key] : undefined;
  }
  function getter(proto, name) {
    return field(proto ? gOPD(proto, name) : undefined, 'get');
  }
  function method(proto, name) {
    var value = field(proto ? gOPD(proto, name) : undefined, 'value');
    return typeof value === 'function' ? value : undefined;
  }
  function windowMemberHolder(win) {
    return apply(hasOwn, win, ['length']) ? win : getPrototypeOf(win);
  }

  var GUARDED = [
    'RTCPeerConnection',
    'webkitRTCPeerConnection',
    'RTCDataChannel',
    'RTCIceCandidate',
    'RTCSessionDescription',
    'RTCRtpSender',
    'RTCRtpReceiver',
    'RTCRtpTransceiver',
    'RTCDtlsTransport',
    'RTCIceTransport',
    'RTCSctpTransport',
    'RTCCertificate',
  ];
  var RTC_NAME = /^(?:webkit)?RTC/;

  var LOCK = createObject(null);
  LOCK.value = undefined;
  LOCK.writable = false;
  LOCK.configurable = false;
  LOCK.enumerable = false;

  // ---- first-failure report ---------------------------------------------------------------
  var reported = false;
  function consoleSay(kind, text) {
    try {
      var c = ownWindow.console;
      apply(c[kind], c, [text]);
    } catch (e) {
      // a page without a console stays silent
    }
  }
  function report(step, err) {
    if (reported) return;
    reported = true;
    var text;
    try {
      text = '' + err;
    } catch (e) {
      text = 'unknown error';
    }
    consoleSay('error', 'webrtc guard: ' + step + ' failed: ' + text);
  }
  function trap(step, fn, a, b) {
    try {
      fn(a, b);
    } catch (e) {
      report(step, e);
    }
  }

  // ---- locking ----------------------------------------------------------------------------
  function lockWindow(win) {
    var i;
    for (i = 0; i < GUARDED.length; i++) {
      try {
        defineProperty(win, GUARDED[i], LOCK);
      } catch (e) {
        // skipped: the entry check below reports a name that stays defined
      }
    }
    var names;
    try {
      names = getOwnPropertyNames(win);
    } catch (e) {
      return;
    }
    for (i = 0; i < names.length; i++) {
      var name = names[i];
      if (typeof name !== 'string' || apply(reExec, RTC_NAME, [name]) === null) continue;
      try {
        defineProperty(win, name, LOCK);
      } catch (e) {
        // skipped silently
      }
    }
  }

  // ---- entry ------------------------------------------------------------------------------
  var pluginDocument = false;
  try {
    var loc = ownWindow.location;
    pluginDocument =
      loc.protocol === 'tarvo-plugin:' || apply(toLowerCase, '' + loc.hostname, []) === 'tarvo-plugin.localhost';
  } catch (e) {
    pluginDocument = false;
  }
  var isTop = false;
  try {
    isTop = ownWindow.top === ownWindow;
  } catch (e) {
    isTop = false;
  }
  if (isTop && !pluginDocument) return;

  lockWindow(ownWindow);
  for (var g = 0; g < GUARDED.length; g++) {
    var guardedName = GUARDED[g];
    if (ownWindow[guardedName] === undefined) continue;
    deleteProperty(ownWindow, guardedName);
    if (ownWindow[guardedName] !== undefined) consoleSay('error', 'webrtc guard: could not remove ' + guardedName);
  }

  var NodeC = ownWindow.Node;
  var ElementC = ownWindow.Element;
  var DocumentC = ownWindow.Document;
  var MutationObserverC = ownWindow.MutationObserver;
  var NodeListC = ownWindow.NodeList;
  var FragmentC = ownWindow.DocumentFragment;
  if (!NodeC || !ElementC || !DocumentC || !MutationObserverC || !NodeListC || !FragmentC) return;

  var NodeP = NodeC.prototype;
  var ElementP = ElementC.prototype;
  var DocumentP = DocumentC.prototype;
  var FragmentP = FragmentC.prototype;
  var nodeTypeOf = getter(NodeP, 'nodeType');
  var parentOf = getter(NodeP, 'parentNode');
  var nextSiblingOf = getter(NodeP, 'nextSibling');
  var ownerDocumentOf = getter(NodeP, 'ownerDocument');
  var isConnectedOf = getter(NodeP, 'isConnected');
  var localNameOf = getter(ElementP, 'localName');
  var namespaceOf = getter(ElementP, 'namespaceURI');
  var shadowRootOf = getter(ElementP, 'shadowRoot');
  var defaultViewOf = getter(DocumentP, 'defaultView');
  var nodeListLength = getter(NodeListC.prototype, 'length');
  var nodeListItem = method(NodeListC.prototype, 'item');
  var windowLength = getter(windowMemberHolder(ownWindow), 'length');
  var MutationRecordP = ownWindow.MutationRecord ? ownWindow.MutationRecord.prototype : undefined;
  var recordType = getter(MutationRecordP, 'type');
  var recordTarget = getter(MutationRecordP, 'target');
  var recordAdded = getter(MutationRecordP, 'addedNodes');
  var recordAttribute = getter(MutationRecordP, 'attributeName');
  var eventTargetOf = ownWindow.Event ? getter(ownWindow.Event.prototype, 'target') : undefined;
  var getAttribute = method(ElementP, 'getAttribute');
  var setAttribute = method(ElementP, 'setAttribute');
  var removeChild = method(NodeP, 'removeChild');
  var insertBefore = method(NodeP, 'insertBefore');
  var elementQueryAll = method(ElementP, 'querySelectorAll');
  var documentQueryAll = method(DocumentP, 'querySelectorAll');
  var fragmentQueryAll = method(FragmentP, 'querySelectorAll');
  var observe = method(MutationObserverC.prototype, 'observe');
  var addEventListener = method(ownWindow.EventTarget.prototype, 'addEventListener');
  function setterOf(holder, name) {
    return field(holder ? gOPD(holder, name) : undefined, 'set');
  }
  var elementInnerHTML = setterOf(ElementP, 'innerHTML');
  var shadowInnerHTML = ownWindow.ShadowRoot ? setterOf(ownWindow.ShadowRoot.prototype, 'innerHTML') : undefined;
  var parseFromString = ownWindow.DOMParser ? method(ownWindow.DOMParser.prototype, 'parseFromString') : undefined;
  var contentWindowGetters = [];
  var frameKinds = ['HTMLIFrameElement', 'HTMLFrameElement', 'HTMLObjectElement'];
  for (var k = 0; k < frameKinds.length; k++) {
    var kind = ownWindow[frameKinds[k]];
    var cw = kind ? getter(kind.prototype, 'contentWindow') : undefined;
    if (cw) contentWindowGetters[contentWindowGetters.length] = cw;
  }

  var XHTML = 'http://www.w3.org/1999/xhtml';
  var REFUSED = 'about:blank';
  var guardedDocuments = new WeakSetC();
  var warnedDocuments = new WeakSetC();
  var shadowRoots = new WeakMapC();

  // ---- layer 1: no javascript: address ever loads into a frame ---------------------------
  var SCRIPT_SCHEME = 'javascript:';
  function isScriptAddress(text) {
    var matched = 0;
    for (var i = 0; i < text.length; i++) {
      var c = apply(charCodeAt, text, [i]);
      if (c <= 32) continue;
      if (c >= 65 && c <= 90) c += 32;
      if (c !== apply(charCodeAt, SCRIPT_SCHEME, [matched])) return false;
      matched++;
      if (matched === SCRIPT_SCHEME.length) return true;
    }
    return false;
  }

  function addressAttribute(el) {
    if (apply(namespaceOf, el, []) !== XHTML) return null;
    var name = apply(localNameOf, el, []);
    if (name === 'iframe' || name === 'frame' || name === 'embed') return 'src';
    if (name === 'object') return 'data';
    return null;
  }
  function isElement(node) {
    try {
      return apply(nodeTypeOf, node, []) === 1;
    } catch (e) {
      return false;
    }
  }
  function documentOf(node) {
    return apply(nodeTypeOf, node, []) === 9 ? node : apply(ownerDocumentOf, node, []);
  }

  function refuse(el) {
    var attr = addressAttribute(el);
    if (attr === null) return;
    var value = apply(getAttribute, el, [attr]);
    if (value === null || !isScriptAddress(value)) return;
    var parent = apply(isConnectedOf, el, []) ? apply(parentOf, el, []) : null;
    if (parent) {
      var next = apply(nextSiblingOf, el, []);
      apply(removeChild, parent, [el]);
      apply(setAttribute, el, [attr, REFUSED]);
      apply(insertBefore, parent, [el, next]);
    } else {
      apply(setAttribute, el, [attr, REFUSED]);
    }
    var doc = apply(ownerDocumentOf, el, []);
    if (doc && !apply(wsHas, warnedDocuments, [doc])) {
      apply(wsAdd, warnedDocuments, [doc]);
      consoleSay('warn', "webrtc guard: a frame's javascript: URL was refused (about:blank instead)");
    }
  }

  function sweepShadow(el) {
    var root = apply(shadowRootOf, el, []) || apply(wmGet, shadowRoots, [el]);
    if (!root) return;
    watch(root);
    trap('load listener', listenForLoads, root);
    sweep(root);
  }

  function sweep(node) {
    var type = apply(nodeTypeOf, node, []);
    var list;
    if (type === 1) {
      refuse(node);
      sweepShadow(node);
      list = apply(elementQueryAll, node, ['*']);
    } else if (type === 9) {
      list = apply(documentQueryAll, node, ['*']);
    } else if (type === 11) {
      list = apply(fragmentQueryAll, node, ['*']);
    } else {
      return;
    }
    var n = apply(nodeListLength, list, []);
    for (var i = 0; i < n; i++) {
      var el = apply(nodeListItem, list, [i]);
      refuse(el);
      sweepShadow(el);
    }
  }

  // The attribute filter iterates itself, so changes to the array built-ins cannot alter it.
  function attributeFilter() {
    var it = createObject(null);
    it[symIterator] = function () {
      var names = ['src', 'data'];
      var at = 0;
      var iterator = createObject(null);
      iterator.next = function () {
        var result = createObject(null);
        result.done = at >= names.length;
        result.value = result.done ? undefined : names[at++];
        return result;
      };
      return iterator;
    };
    return it;
  }
  var OBSERVED = createObject(null);
  OBSERVED.childList = true;
  OBSERVED.subtree = true;
  OBSERVED.attributes = true;
  OBSERVED.attributeFilter = attributeFilter();

  var observer = new MutationObserverC(function (records) {
    try {
      for (var i = 0; i < records.length; i++) {
        var record = records[i];
        var type = apply(recordType, record, []);
        var target = apply(recordTarget, record, []);
        if (type === 'attributes') {
          var name = apply(recordAttribute, record, []);
          if (name !== 'src' && name !== 'data') continue;
          refuse(target);
          guardFramesOf(target);
        } else if (type === 'childList') {
          var added = apply(recordAdded, record, []);
          var n = apply(nodeListLength, added, []);
          for (var j = 0; j < n; j++) sweep(apply(nodeListItem, added, [j]));
          guardFramesOf(target);
        }
      }
    } catch (e) {
      report('observer', e);
    }
  });
  function watch(node) {
    apply(observe, observer, [node, OBSERVED]);
  }

  function frameWindow(el) {
    for (var i = 0; i < contentWindowGetters.length; i++) {
      try {
        return apply(contentWindowGetters[i], el, []);
      } catch (e) {
        // not this element kind
      }
    }
    return null;
  }
  function onLoad(event) {
    try {
      var target = apply(eventTargetOf, event, []);
      if (!target) return;
      guardFramesOf(target);
      if (isElement(target) && addressAttribute(target) !== null) {
        var win = frameWindow(target);
        if (win) guardWindow(win);
      }
    } catch (e) {
      report('load', e);
    }
  }
  function listenForLoads(node) {
    apply(addEventListener, node, ['load', onLoad, true]);
  }

  // ---- guarding windows -------------------------------------------------------------------
  function guardChildFrames(win) {
    var n = apply(windowLength, win, []);
    for (var i = 0; i < n; i++) {
      var child;
      try {
        child = win[i];
      } catch (e) {
        continue;
      }
      if (child) guardWindow(child);
    }
  }
  function guardFramesOf(node) {
    var doc = documentOf(node);
    var win = doc ? apply(defaultViewOf, doc, []) : null;
    if (win) guardChildFrames(win);
  }
  function guardLanded(node, realm) {
    try {
      var isNode = false;
      try {
        isNode = typeof apply(nodeTypeOf, node, []) === 'number';
      } catch (e) {
        isNode = false;
      }
      if (isNode) guardFramesOf(node);
      else guardChildFrames(realm);
    } catch (e) {
      report('landed', e);
    }
  }
  function guardWindowOf(doc) {
    try {
      var win = doc ? apply(defaultViewOf, doc, []) : null;
      if (win) guardWindow(win);
    } catch (e) {
      report('landed', e);
    }
  }
  function guardReturnedWindow(win) {
    try {
      if (win) guardWindow(win);
    } catch (e) {
      report('landed', e);
    }
  }

  function guardWindow(win) {
    var doc;
    try {
      doc = win.document;
    } catch (e) {
      return;
    }
    if (!doc || apply(wsHas, guardedDocuments, [doc])) return;
    apply(wsAdd, guardedDocuments, [doc]);
    lockWindow(win);
    trap('hooks', installHooks, win);
    try {
      watch(doc);
    } catch (e) {
      report('observer', e);
    }
    trap('load listener', listenForLoads, doc);
    trap('sweep', sweep, doc);
    trap('child frames', guardChildFrames, win);
  }

  // ---- layer 2: realm hooks ---------------------------------------------------------------
  function installHooks(win) {
    function proto(name) {
      var c = win[name];
      return c ? c.prototype : undefined;
    }
    function replace(holder, label, name, make) {
      if (!holder) return;
      try {
        var found = gOPD(holder, name);
        if (!found) return;
        // A copy without a prototype, read field by field.
        var d = createObject(null);
        d.get = field(found, 'get');
        d.set = field(found, 'set');
        d.value = field(found, 'value');
        var next = createObject(null);
        next.configurable = true;
        next.enumerable = field(found, 'enumerable') === true;
        if (d.get || d.set) {
          var made = make(d);
          next.get = made.get;
          next.set = made.set;
        } else {
          if (typeof d.value !== 'function') return;
          next.value = make(d);
          next.writable = true;
        }
        defineProperty(holder, name, next);
      } catch (e) {
        report('hook ' + label + '.' + name, e);
      }
    }
    function accessor(get, set) {
      var a = createObject(null);
      a.get = get;
      a.set = set;
      return a;
    }
    function after(holder, label, name, landed) {
      replace(holder, label, name, function (d) {
        var original = d.value;
        return function () {
          var result = apply(original, this, arguments);
          landed(this, arguments, result);
          return result;
        };
      });
    }
    function landsOnThis(self) {
      guardLanded(self, win);
    }
    function landsOnArgument(self, args) {
      guardLanded(args[0], win);
    }
    function afterSet(holder, label, name) {
      replace(holder, label, name, function (d) {
        var set = d.set;
        return accessor(d.get, set ? function (value) {
          apply(set, this, [value]);
          guardLanded(this, win);
        } : undefined);
      });
    }
    function addressSetter(holder, label, name) {
      replace(holder, label, name, function (d) {
        var set = d.set;
        return accessor(d.get, set ? function (value) {
          var text = '' + value;
          apply(set, this, [isScriptAddress(text) ? REFUSED : text]);
        } : undefined);
      });
    }
    function attributeSetter(holder, name, nameIndex) {
      replace(holder, 'Element', name, function (d) {
        var original = d.value;
        return function () {
          // The arguments go on in an object without a prototype, so that setters a page puts
          // on the array prototype's indices can neither swallow nor replace them.
          var args = createObject(null);
          args.length = arguments.length;
          for (var i = 0; i < arguments.length; i++) args[i] = arguments[i];
          var attr = isElement(this) ? addressAttribute(this) : null;
          if (attr !== null && args.length > nameIndex + 1) {
            var qualified = '' + args[nameIndex];
            var colon = -1;
            for (var j = 0; j < qualified.length; j++) if (apply(charCodeAt, qualified, [j]) === 58) colon = j;
            var local = '';
            for (var m = colon + 1; m < qualified.length; m++) local += qualified[m];
            args[nameIndex] = qualified;
            var value = '' + args[nameIndex + 1];
            args[nameIndex + 1] = apply(toLowerCase, local, []) === attr && isScriptAddress(value) ? REFUSED : value;
          }
          return apply(original, this, args);
        };
      });
    }
    function guardedResult(holder, label, name, byDocument) {
      replace(holder, label, name, function (d) {
        var original = d.get || d.value;
        var wrapped = function () {
          var result = apply(original, this, arguments);
          if (result) {
            if (byDocument) guardWindowOf(result);
            else guardReturnedWindow(result);
          }
          return result;
        };
        return d.get ? accessor(wrapped, d.set) : wrapped;
      });
    }

    var iframeP = proto('HTMLIFrameElement');
    var frameP = proto('HTMLFrameElement');
    var embedP = proto('HTMLEmbedElement');
    var objectP = proto('HTMLObjectElement');
    var elementP = proto('Element');
    var nodeP = proto('Node');
    var documentP = proto('Document');
    var fragmentP = proto('DocumentFragment');
    var shadowP = proto('ShadowRoot');
    var i;

    addressSetter(iframeP, 'HTMLIFrameElement', 'src');
    addressSetter(frameP, 'HTMLFrameElement', 'src');
    addressSetter(embedP, 'HTMLEmbedElement', 'src');
    addressSetter(objectP, 'HTMLObjectElement', 'data');
    attributeSetter(elementP, 'setAttribute', 0);
    attributeSetter(elementP, 'setAttributeNS', 1);

    var nodeMethods = ['appendChild', 'insertBefore', 'replaceChild'];
    for (i = 0; i < nodeMethods.length; i++) after(nodeP, 'Node', nodeMethods[i], landsOnThis);
    var elementMethods = ['append', 'prepend', 'replaceChildren', 'before', 'after', 'replaceWith',
      'insertAdjacentElement', 'insertAdjacentHTML', 'setHTML'];
    for (i = 0; i < elementMethods.length; i++) after(elementP, 'Element', elementMethods[i], landsOnThis);
    var documentMethods = ['append', 'prepend', 'replaceChildren', 'execCommand'];
    for (i = 0; i < documentMethods.length; i++) after(documentP, 'Document', documentMethods[i], landsOnThis);
    var fragmentMethods = ['append', 'prepend', 'replaceChildren'];
    for (i = 0; i < fragmentMethods.length; i++) after(fragmentP, 'DocumentFragment', fragmentMethods[i], landsOnThis);
    var childMethods = ['before', 'after', 'replaceWith'];
    for (i = 0; i < childMethods.length; i++) {
      after(proto('CharacterData'), 'CharacterData', childMethods[i], landsOnThis);
      after(proto('DocumentType'), 'DocumentType', childMethods[i], landsOnThis);
    }
    after(proto('HTMLSelectElement'), 'HTMLSelectElement', 'add', landsOnThis);
    after(proto('HTMLOptionsCollection'), 'HTMLOptionsCollection', 'add', landsOnThis);
    after(proto('Range'), 'Range', 'insertNode', landsOnArgument);
    after(proto('Range'), 'Range', 'surroundContents', landsOnArgument);

    afterSet(elementP, 'Element', 'innerHTML');
    afterSet(elementP, 'Element', 'outerHTML');
    afterSet(shadowP, 'ShadowRoot', 'innerHTML');
    afterSet(documentP, 'Document', 'body');
    var tableP = proto('HTMLTableElement');
    afterSet(tableP, 'HTMLTableElement', 'caption');
    afterSet(tableP, 'HTMLTableElement', 'tHead');
    afterSet(tableP, 'HTMLTableElement', 'tFoot');

    replace(documentP, 'Document', 'open', function (d) {
      var original = d.value;
      return function () {
        var result = apply(original, this, arguments);
        if (arguments.length >= 3) {
          guardReturnedWindow(result);
        } else {
          trap('load listener', listenForLoads, this);
          guardLanded(this, win);
        }
        return result;
      };
    });
    var writers = ['write', 'writeln'];
    for (i = 0; i < writers.length; i++) {
      after(documentP, 'Document', writers[i], function (self) {
        trap('load listener', listenForLoads, self);
        guardLanded(self, win);
      });
    }

    var parserP = proto('DOMParser');
    replace(parserP, 'DOMParser', 'parseFromString', function (d) {
      var original = d.value;
      return function (markup, type) {
        return apply(original, this, [markup, type]);
      };
    });

    function unsafeToInner(holder, label, set) {
      if (!holder || !set || !gOPD(holder, 'setHTMLUnsafe')) return;
      replace(holder, label, 'setHTMLUnsafe', function () {
        return function (markup) {
          apply(set, this, ['' + markup]);
          guardLanded(this, win);
        };
      });
    }
    unsafeToInner(elementP, 'Element', elementInnerHTML);
    unsafeToInner(shadowP, 'ShadowRoot', shadowInnerHTML);
    var DocumentOfRealm = win.Document;
    var ParserOfRealm = win.DOMParser;
    var parse = parseFromString;
    if (DocumentOfRealm && ParserOfRealm && parse && gOPD(DocumentOfRealm, 'parseHTMLUnsafe')) {
      replace(DocumentOfRealm, 'Document', 'parseHTMLUnsafe', function () {
        return function (markup) {
          return apply(parse, new ParserOfRealm(), ['' + markup, 'text/html']);
        };
      });
    }

    replace(elementP, 'Element', 'attachShadow', function (d) {
      var original = d.value;
      return function () {
        var root = apply(original, this, arguments);
        try {
          apply(wmSet, shadowRoots, [this, root]);
          watch(root);
          listenForLoads(root);
        } catch (e) {
          report('landed', e);
        }
        return root;
      };
    });

    var frameHolders = [[iframeP, 'HTMLIFrameElement'], [frameP, 'HTMLFrameElement'],
      [objectP, 'HTMLObjectElement'], [embedP, 'HTMLEmbedElement']];
    for (i = 0; i < frameHolders.length; i++) {
      var holder = frameHolders[i][0];
      var label = frameHolders[i][1];
      guardedResult(holder, label, 'contentWindow', false);
      guardedResult(holder, label, 'contentDocument', true);
      guardedResult(holder, label, 'getSVGDocument', true);
    }

    var winHolder = windowMemberHolder(win);
    replace(winHolder, 'Window', 'length', function (d) {
      var get = d.get;
      return accessor(function () {
        try {
          guardChildFrames(this);
        } catch (e) {
          report('landed', e);
        }
        return apply(get, this, []);
      }, d.set);
    });
    guardedResult(winHolder, 'Window', 'open', false);
  }

  guardWindow(ownWindow);
})();
