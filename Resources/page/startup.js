// Start-up: mount once the fonts are in, so the first render and the canvas captions already use
// them, then let the bridge fit the panel and greet the plug-in.
(function ()
{
    var started = false;

    function start()
    {
        if (started) return;
        started = true;
        mount (Component, { accent: "#E08E50", amount: 100 });
        if (typeof window.__cdzStart === "function") window.__cdzStart();
    }

    document.addEventListener ("contextmenu", function (e) { e.preventDefault(); });

    var fonts = document.fonts;
    if (! fonts || typeof fonts.forEach !== "function")
    {
        start();
        return;
    }
    // Faces load lazily, and nothing uses them before mounting: ask for every face explicitly.
    var loads = [];
    fonts.forEach (function (face)
    {
        loads.push (face.load().catch (function () { return null; }));
    });
    Promise.all (loads).then (function () { return fonts.ready; }).then (start, start);
}) ();
