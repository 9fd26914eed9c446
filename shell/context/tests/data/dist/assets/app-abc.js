console.log("app");
//# sourceMappingURL=app-abc.js.map
